// The request parser (http_request.h).
#include "base/http_request.h"

namespace base {

namespace {

// ASCII only, so the comparisons below never depend on the C locale, and bytes above 0x7F compare
// as themselves.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// tchar -> "!" / "#" / "$" / "%" / "&" / "'" / "*" / "+" / "-" / "." / "^" / "_" / "`" /
//          "|" / "~" / DIGIT / ALPHA
bool IsTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

bool IsToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!IsTokenChar(c)) return false;
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// One line of data from at: up to LF, without LF and an optional CR before it. False when
// no LF has arrived yet. A CR anywhere else makes *bad true.
bool NextLine(std::string_view data, size_t* at, std::string_view* line, bool* bad) {
    const size_t lf = data.find('\n', *at);
    if (lf == std::string_view::npos) return false;
    std::string_view text = data.substr(*at, lf - *at);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // Only one CR right before the LF ends a line; any other CR is bare, so "a\rb\r\n" yields the
    // line "a\rb" and sets *bad.
    if (text.find('\r') != std::string_view::npos) *bad = true;
    *line = text;
    *at = lf + 1;
    return true;
}

// field-value -> *( field-vchar / SP / HTAB ), no other control character
bool IsFieldValue(std::string_view value) {
    for (char c : value) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Control bytes other than tab are refused, and so is DEL; bytes 0x80 and above pass.
        if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
    }
    return true;
}

// Content-Length -> 1*DIGIT; -1 when not, or beyond any body this parser takes.
long long ParseLength(std::string_view text) {
    // Eighteen digits are at most 999999999999999999, below the largest long long, so n*10 never
    // overflows; a nineteenth digit, even a leading zero, gives -1.
    if (text.empty() || text.size() > 18) return -1;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The fields after the request line (or the trailer fields after the last chunk), up to
// and including the blank line, from *at. Each field is added to *fields when given.
HttpParse ParseFields(std::string_view data, size_t limit, size_t maxFields, size_t* at,
                      std::vector<std::pair<std::string, std::string>>* fields, size_t* count) {
    for (;;) {
        std::string_view line;
        bool bad = false;
        if (!NextLine(data, at, &line, &bad)) {
            // There is no LF yet; once the buffer already holds limit bytes, this line must end
            // past the limit, so waiting longer cannot help.
            return data.size() >= limit ? HttpParse::kHeadTooLarge : HttpParse::kIncomplete;
        }
        // *at counts from the start of data, so limit bounds the whole head with the request line
        // included, not each field line.
        if (*at > limit) return HttpParse::kHeadTooLarge;
        if (bad) return HttpParse::kBadRequest;
        if (line.empty()) return HttpParse::kComplete;
        // obs-fold (a line that starts with white space) is refused, not joined.
        if (line.front() == ' ' || line.front() == '\t') return HttpParse::kBadRequest;
        // field-line -> field-name ":" OWS field-value OWS
        const size_t colon = line.find(':');
        // An empty name, or white space before the colon, fails the token test, so "Host : x" is
        // refused.
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
            return HttpParse::kBadRequest;
        const std::string_view value = Trim(line.substr(colon + 1));
        if (!IsFieldValue(value)) return HttpParse::kBadRequest;
        // count is checked before anything is stored; for trailers fields is null, so their lines
        // are only counted and dropped.
        if (++*count > maxFields) return HttpParse::kHeadTooLarge;
        if (fields != nullptr) fields->emplace_back(line.substr(0, colon), value);
    }
}

// request-line -> method SP request-target SP HTTP-version
bool ParseRequestLine(std::string_view line, HttpRequest* out) {
    const size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return false;
    // The second space is searched for after the first, so a doubled space leaves an empty target
    // and a third space lands inside the version; both are refused.
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return false;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!IsToken(method) || target.empty()) return false;
    for (char c : target) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    // Only these two versions are taken; "HTTP/2.0" or a lower-case "http/1.1" is a bad request.
    if (version == "HTTP/1.1") {
        out->minorVersion = 1;
    } else if (version == "HTTP/1.0") {
        out->minorVersion = 0;
    } else {
        return false;
    }
    // out is written only after every check passes; a refused line leaves method and target empty
    // from the reset in ParseHttpHead.
    out->method = std::string(method);
    out->target = std::string(target);
    return true;
}

// How the body is framed, from the fields: Content-Length or chunked, never both.
HttpParse ReadFraming(const HttpLimits& limits, HttpRequest* out) {
    bool haveLength = false;
    bool haveCoding = false;
    long long length = 0;
    for (const auto& [name, value] : out->fields) {
        if (EqualsNoCase(name, "Content-Length")) {
            const long long n = ParseLength(value);
            if (n < 0) {
                // Digits only; a long run of them is a body this parser would refuse anyway.
                bool digits = !value.empty();
                for (char c : value) digits = digits && c >= '0' && c <= '9';
                if (!digits) return HttpParse::kBadRequest;
                return HttpParse::kBodyTooLarge;
            }
            // Repeated equal lengths ("5" and "5") are accepted; differing ones make the framing
            // ambiguous.
            if (haveLength && n != length) return HttpParse::kBadRequest;
            haveLength = true;
            length = n;
        } else if (EqualsNoCase(name, "Transfer-Encoding")) {
            // transfer-coding list: only "chunked", once, as the last coding
            size_t at = 0;
            // The <= test lets an empty item after a trailing comma be visited and skipped; the
            // loop ends once at passes the end.
            while (at <= value.size()) {
                size_t comma = value.find(',', at);
                if (comma == std::string::npos) comma = value.size();
                const std::string_view coding = Trim(std::string_view(value).substr(at, comma - at));
                at = comma + 1;
                if (coding.empty()) continue;
                // Any other coding gives 501, even one before chunked as in "gzip, chunked".
                if (!EqualsNoCase(coding, "chunked")) return HttpParse::kNotImplemented;
                // chunked seen a second time, in this field or in another Transfer-Encoding field,
                // is refused, which also keeps chunked last.
                if (out->chunked) return HttpParse::kBadRequest;
                out->chunked = true;
            }
            haveCoding = true;
            // A value made only of commas or blanks never sets chunked and is refused.
            if (!out->chunked) return HttpParse::kBadRequest;
        }
    }
    if (haveCoding && haveLength) return HttpParse::kBadRequest;
    // HTTP/1.0 has no chunked framing, so a Transfer-Encoding there is refused.
    if (haveCoding && out->minorVersion == 0) return HttpParse::kBadRequest;
    // length stays 0 for a chunked body; ParseChunks applies the body limit while decoding.
    if (static_cast<unsigned long long>(length) > limits.maxBodyBytes) return HttpParse::kBodyTooLarge;
    out->contentLength = static_cast<size_t>(length);
    return HttpParse::kComplete;
}

// chunked-body -> *chunk last-chunk trailer-section CRLF
// chunk        -> chunk-size [ chunk-ext ] CRLF chunk-data CRLF
HttpParse ParseChunks(std::string_view data, const HttpLimits& limits, std::string* body,
                      size_t* consumed) {
    // No state is kept between calls, so the body is decoded again from the first chunk on every
    // call.
    body->clear();
    size_t at = 0;
    for (;;) {
        std::string_view line;
        bool bad = false;
        // lineStart lets the size-line bound below measure only the unfinished line, not the
        // chunks already read.
        const size_t lineStart = at;
        if (!NextLine(data, &at, &line, &bad)) {
            // A size line is short; one that goes on and on is not a size line.
            return data.size() - lineStart > 1024 ? HttpParse::kBadRequest : HttpParse::kIncomplete;
        }
        if (bad) return HttpParse::kBadRequest;
        const std::string_view sizeText = Trim(line.substr(0, line.find(';')));
        // At most eight hex digits, so size stays within 0xFFFFFFFF and size*16 never overflows a
        // size_t.
        if (sizeText.empty() || sizeText.size() > 8) return HttpParse::kBadRequest;
        size_t size = 0;
        for (char c : sizeText) {
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else return HttpParse::kBadRequest;
            // For example, "1A" gives 1*16 + 10 = 26.
            size = size * 16 + static_cast<size_t>(digit);
        }
        if (size == 0) {
            // The trailer fields are read past, bounded like a head, and dropped.
            size_t count = 0;
            // Positions are absolute in data, so at + maxHeadBytes gives the trailer section its
            // own head-sized budget, measured from where it starts.
            const HttpParse trailer = ParseFields(data, at + limits.maxHeadBytes,
                                                  limits.maxFields, &at, nullptr, &count);
            if (trailer == HttpParse::kComplete) *consumed = at;
            return trailer;
        }
        // size is tested alone first, so the sum cannot overflow, because body->size() is already
        // within maxBodyBytes.
        if (size > limits.maxBodyBytes || body->size() + size > limits.maxBodyBytes)
            return HttpParse::kBodyTooLarge;
        // The chunk's data and its closing CRLF must both have arrived; at cannot be past
        // data.size() here, since NextLine stopped right after an LF.
        if (data.size() - at < size + 2) return HttpParse::kIncomplete;
        // The data must be followed by exactly CRLF; a bare LF, or extra bytes before it, is
        // refused.
        if (data.compare(at + size, 2, "\r\n") != 0) return HttpParse::kBadRequest;
        body->append(data.substr(at, size));
        at += size + 2;
    }
}

}  // namespace

// The view points into fields, so it stays valid only while the request is unchanged.
std::string_view HttpRequest::Field(std::string_view name) const {
    for (const auto& [key, value] : fields)
        if (EqualsNoCase(key, name)) return value;
    return std::string_view();
}

// kIncomplete and kComplete map to 0, since neither one calls for an error answer.
int HttpParseStatus(HttpParse result) {
    switch (result) {
        case HttpParse::kBadRequest: return 400;
        case HttpParse::kHeadTooLarge: return 431;
        case HttpParse::kBodyTooLarge: return 413;
        case HttpParse::kNotImplemented: return 501;
        default: return 0;
    }
}

const char* HttpReasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 204: return "No Content";
        case 303: return "See Other";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Unknown";
    }
}

HttpParse ParseHttpHead(std::string_view data, const HttpLimits& limits, HttpRequest* out) {
    *out = HttpRequest();
    size_t at = 0;
    std::string_view line;
    bool bad = false;
    // Empty lines before the request line (left over from a previous body) are passed over.
    for (;;) {
        if (!NextLine(data, &at, &line, &bad)) {
            return data.size() >= limits.maxHeadBytes ? HttpParse::kHeadTooLarge
                                                      : HttpParse::kIncomplete;
        }
        // Leading empty lines count toward maxHeadBytes too, since at is measured from the start
        // of data.
        if (at > limits.maxHeadBytes) return HttpParse::kHeadTooLarge;
        if (bad) return HttpParse::kBadRequest;
        if (!line.empty()) break;
    }
    if (!ParseRequestLine(line, out)) return HttpParse::kBadRequest;
    size_t count = 0;
    const HttpParse fields =
        ParseFields(data, limits.maxHeadBytes, limits.maxFields, &at, &out->fields, &count);
    if (fields != HttpParse::kComplete) return fields;
    // headBytes includes any skipped empty lines, so ParseHttpRequest can start the body right
    // after it.
    out->headBytes = at;
    const HttpParse framing = ReadFraming(limits, out);
    if (framing != HttpParse::kComplete) return framing;
    const std::string_view connection = out->Field("Connection");
    // HTTP/1.1 stays open unless "close" is listed; HTTP/1.0 stays open only when "keep-alive" is,
    // so "Connection: Keep-Alive, Upgrade" keeps a 1.0 connection.
    out->keepAlive = out->minorVersion == 1 ? !HttpListHasToken(connection, "close")
                                            : HttpListHasToken(connection, "keep-alive");
    // The whole value is compared, so "100-continue, x" does not ask for a 100 response.
    out->expectContinue = EqualsNoCase(out->Field("Expect"), "100-continue");
    return HttpParse::kComplete;
}

HttpParse ParseHttpBody(std::string_view data, const HttpLimits& limits, HttpRequest* out,
                        size_t* consumed) {
    if (out->chunked) return ParseChunks(data, limits, &out->body, consumed);
    // With Content-Length 0 or absent, this completes at once with an empty body and consumes
    // nothing.
    if (data.size() < out->contentLength) return HttpParse::kIncomplete;
    out->body.assign(data.substr(0, out->contentLength));
    *consumed = out->contentLength;
    return HttpParse::kComplete;
}

HttpParse ParseHttpRequest(std::string_view data, const HttpLimits& limits, HttpRequest* out,
                           size_t* consumed) {
    const HttpParse head = ParseHttpHead(data, limits, out);
    if (head != HttpParse::kComplete) return head;
    size_t bodyBytes = 0;
    const HttpParse body = ParseHttpBody(data.substr(out->headBytes), limits, out, &bodyBytes);
    // *consumed is written only on kComplete; on any other result the caller's value is left
    // untouched.
    if (body == HttpParse::kComplete) *consumed = out->headBytes + bodyBytes;
    return body;
}

bool HttpListHasToken(std::string_view value, std::string_view token) {
    size_t at = 0;
    while (at <= value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string_view::npos) comma = value.size();
        if (EqualsNoCase(Trim(value.substr(at, comma - at)), token)) return true;
        at = comma + 1;
    }
    return false;
}

bool HttpHeadAsksClose(std::string_view head) {
    // The status line, if any, is no field and cannot look like this one.
    size_t at = 0;
    while (at < head.size()) {
        size_t end = head.find('\n', at);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The blank line ends the head, so a body that follows it is never scanned.
        if (line.empty()) break;
        const size_t colon = line.find(':');
        // A line without a colon, such as the status line, is passed over; the value is passed
        // untrimmed because HttpListHasToken trims each item.
        if (colon != std::string_view::npos && EqualsNoCase(line.substr(0, colon), "Connection") &&
            HttpListHasToken(line.substr(colon + 1), "close"))
            return true;
        at = end + 1;
    }
    return false;
}

}  // namespace base
