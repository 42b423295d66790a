// Console requests (console_request.h).
#include "app/web/console_request.h"

#include "monitor/json_text.h"

namespace app::web {

namespace {

int HexValue(char c) {
    // The value of one hex digit in either case; -1 for any other character.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// query -> pair *( "&" pair ), pair -> name [ "=" value ]
void AddParams(std::string_view text, std::multimap<std::string, std::string>* params) {
    // Pairs are split on '&' before decoding, so an encoded %26 or %3D stays inside its value.
    // Empty pairs ("a=1&&b=2") are skipped, a name without '=' gets an empty value, and "a=b=c"
    // gives a with the value "b=c".
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('&', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view pair = text.substr(at, end - at);
        at = end + 1;
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos) {
            params->emplace(UrlDecode(pair), std::string());
        } else {
            params->emplace(UrlDecode(pair.substr(0, eq)), UrlDecode(pair.substr(eq + 1)));
        }
    }
}

}  // namespace

std::string ConsoleRequest::Param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

std::string ConsoleRequest::Field(std::string_view name) const {
    return http == nullptr ? std::string() : std::string(http->Field(name));
}

ConsoleRequest MakeConsoleRequest(const base::HttpRequest& http) {
    // The request keeps a pointer to http, which must outlive it. A form body's parameters are
    // added after the query's.
    ConsoleRequest request;
    request.http = &http;
    request.method = http.method;
    const std::string_view target = http.target;
    const size_t q = target.find('?');
    request.path = UrlDecode(target.substr(0, q));
    if (q != std::string_view::npos) AddParams(target.substr(q + 1), &request.params);
    const std::string_view type = http.Field("Content-Type");
    // Only the first 33 characters are compared, so "application/x-www-form-urlencoded;
    // charset=UTF-8" also counts as a form.
    if (type.substr(0, 33) == "application/x-www-form-urlencoded") AddParams(http.body, &request.params);
    return request;
}

std::string UrlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // "a%2Fb+c" gives "a/b c". A '%' not followed by two hex digits is kept as it is, and a
    // decoded "%2B" stays '+' because decoded bytes are not looked at again.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string UrlEncode(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Each byte is encoded on its own, so "é" in UTF-8 becomes %C3%A9, and a space becomes %20,
    // never '+'.
    for (unsigned char c : text) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string ErrorJson(const std::string& text) {
    std::string out = "{\"error\":";
    monitor::AppendJsonString(out, text);
    return out + "}";
}

void AnswerJson(HttpReply* reply, int status, std::string json) {
    reply->status = status;
    reply->contentType = "application/json; charset=utf-8";
    reply->body = std::move(json);
}

}  // namespace app::web
