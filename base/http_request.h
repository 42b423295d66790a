// HTTP/1.1 requests as servers of this process read them: the web console and the scripts'
// HTTP service share this parser, so both answer peers the same way.
//
// Bytes arrive in pieces; the parser looks at everything received so far and says whether
// it holds a whole request yet. It never keeps state between calls, so a caller keeps a
// buffer and asks again when more arrives. What follows a whole request (a pipelined next
// request) is left alone for the next call.
//
// The head is bounded before anything else: its size and its number of fields. Framing is
// strict where a lenient reading would let two parsers disagree about where a request ends
// (request smuggling): Content-Length must be plain digits and agree with any other
// Content-Length, it may not come with Transfer-Encoding, the only transfer coding taken is
// "chunked" (last), and a header line that folds onto the next is refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

struct HttpLimits {
    size_t maxHeadBytes = 8192;      // request line, fields and the blank line
    size_t maxFields = 64;           // header fields (chunked trailer fields count too)
    size_t maxBodyBytes = 64u << 10; // decoded body
};

struct HttpRequest {
    std::string method;   // as sent ("GET", "POST", ...)
    std::string target;   // the request target as sent ("/a/b?x=1")
    int minorVersion = 1; // HTTP/1.<minorVersion>
    std::vector<std::pair<std::string, std::string>> fields;  // names as sent, values trimmed
    size_t headBytes = 0;      // bytes of the head, its blank line included
    bool chunked = false;      // the body comes in chunks
    size_t contentLength = 0;  // without chunks: the body's length
    bool keepAlive = true;     // the connection may carry another request after this one
    bool expectContinue = false;  // "Expect: 100-continue"
    std::string body;          // decoded, once the whole request is there

    // The first field of that name (compared without case); empty when absent.
    std::string_view Field(std::string_view name) const;
};

enum class HttpParse {
    kIncomplete,     // more bytes needed
    kComplete,
    kBadRequest,     // 400: malformed or ambiguous framing
    kHeadTooLarge,   // 431: head over maxHeadBytes or more than maxFields fields
    kBodyTooLarge,   // 413: body over maxBodyBytes
    kNotImplemented, // 501: a transfer coding other than chunked
};

// The status code that answers a failed parse (400, 431, 413, 501); 0 otherwise.
int HttpParseStatus(HttpParse result);
// Its reason phrase ("Bad Request", ...).
const char* HttpReasonPhrase(int status);

// request-head -> *( CRLF ) request-line *( field-line CRLF ) CRLF
// Parses the head at the start of data into *out (fields, framing, keep-alive).
HttpParse ParseHttpHead(std::string_view data, const HttpLimits& limits, HttpRequest* out);

// The body that follows a parsed head (data starts after the head). On kComplete, out->body
// holds the decoded body and *consumed the bytes the body took in data.
HttpParse ParseHttpBody(std::string_view data, const HttpLimits& limits, HttpRequest* out,
                        size_t* consumed);

// Head and body together: on kComplete, *consumed is the whole request's length in data.
HttpParse ParseHttpRequest(std::string_view data, const HttpLimits& limits, HttpRequest* out,
                           size_t* consumed);

// Whether a field's value (a comma-separated list, "Connection: keep-alive, Upgrade") holds
// token, compared without case.
bool HttpListHasToken(std::string_view value, std::string_view token);
// Whether a message head (status or request line, fields) has a "Connection" field whose
// tokens include "close".
bool HttpHeadAsksClose(std::string_view head);

}  // namespace base
