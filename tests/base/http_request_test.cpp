// The HTTP/1.1 request parser shared by the console and the scripts' HTTP service: whole
// requests and what follows them, the framing cases where lenient parsers disagree (and
// are refused), and the head bounds.
#include <gtest/gtest.h>

#include "base/http_request.h"

namespace base {
namespace {

// One row of the framing table; body and consumed are checked only when both the parser and the
// row say complete, so rows for other results leave them at their defaults.
struct Case {
    const char* name;
    std::string data;
    HttpParse result;
    std::string body = "";       // when complete
    size_t consumed = 0;         // when complete
};

// Each row goes through ParseHttpRequest with default limits. Consumed counts the head plus the
// body and no more. For example, the "content-length body" row takes 17 bytes of request line, 19
// of Content-Length field and 2 of blank line, which is 38, plus the 3 body bytes, giving 41, and
// the following GET stays unread.
TEST(HttpRequestParse, FramingTable) {
    // A whole GET head of 27 bytes, which is reused as the expected consumed count and as the
    // prefix of the pipelined and leading-blank-line rows.
    const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    // The chunked row adds up to 73 as 47 head bytes, then "4\r\nabcd\r\n" (9), "3;x=y\r\nefg\r\n"
    // (12) and "0\r\n\r\n" (5). The chunk extension after ';' is skipped, and the trailer row
    // stops at 64, before "NEXT".
    const Case cases[] = {
        {"plain get", get, HttpParse::kComplete, "", get.size()},
        {"head not ended", "GET / HTTP/1.1\r\nHost: a\r\n", HttpParse::kIncomplete},
        {"pipelined: the second stays",
         get + "GET /b HTTP/1.1\r\n\r\n", HttpParse::kComplete, "", get.size()},
        {"content-length body, a head after it",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET / HTTP/1.1\r\n\r\n",
         HttpParse::kComplete, "abc", 41},
        {"lower case, no space", "POST / HTTP/1.1\r\ncontent-length:3\r\n\r\nabc",
         HttpParse::kComplete, "abc", 40},
        {"body not all there", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab",
         HttpParse::kIncomplete},
        {"content-length 0 then header-looking lines are the next request",
         "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\nX-Evil: 1\r\n\r\n", HttpParse::kComplete,
         "", 38},
        {"two different content-lengths",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         HttpParse::kBadRequest},
        {"two equal content-lengths",
         "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab",
         HttpParse::kComplete, "ab", 59},
        {"negative content-length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
         HttpParse::kBadRequest},
        {"content-length with a sign", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\na",
         HttpParse::kBadRequest},
        {"content-length list", "POST / HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\na",
         HttpParse::kBadRequest},
        {"content-length over the limit", "POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n",
         HttpParse::kBodyTooLarge},
        {"content-length of many digits",
         "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         HttpParse::kBodyTooLarge},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3;x=y\r\nefg\r\n0\r\n\r\n",
         HttpParse::kComplete, "abcdefg", 73},
        {"chunked with trailer",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nT: 1\r\n\r\nNEXT",
         HttpParse::kComplete, "a", 64},
        {"chunked not ended", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nab",
         HttpParse::kIncomplete},
        {"chunk data longer than its size",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n0\r\n\r\n",
         HttpParse::kBadRequest},
        {"chunk size not hexadecimal",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", HttpParse::kBadRequest},
        {"chunked body over the limit",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n", HttpParse::kBodyTooLarge},
        {"both content-length and chunked",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         HttpParse::kBadRequest},
        {"chunked twice", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
         HttpParse::kBadRequest},
        {"another coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
         HttpParse::kNotImplemented},
        {"chunked on HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         HttpParse::kBadRequest},
        {"folded header line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", HttpParse::kBadRequest},
        {"space before the colon", "GET / HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc",
         HttpParse::kBadRequest},
        {"bare CR in a field", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", HttpParse::kBadRequest},
        {"no version", "GET /\r\n\r\n", HttpParse::kBadRequest},
        {"another version", "GET / HTTP/2.0\r\n\r\n", HttpParse::kBadRequest},
        {"LF line ends", "GET / HTTP/1.1\nHost: a\n\n", HttpParse::kComplete, "", 24},
        {"empty lines before the request line", "\r\n\r\n" + get, HttpParse::kComplete, "",
         get.size() + 4},
    };
    // Default limits: they refuse a Content-Length of 70000 and a first chunk of hex 10001 (65537
    // bytes).
    HttpLimits limits;
    for (const Case& c : cases) {
        // Puts the row name on every failure reported in this iteration.
        SCOPED_TRACE(c.name);
        HttpRequest request;
        size_t consumed = 0;
        const HttpParse result = ParseHttpRequest(c.data, limits, &request, &consumed);
        // Compared as ints so that a failure prints the two results as numbers.
        EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.result));
        // If the result is wrong, the mismatch is already reported above; comparing the body of a
        // request that did not complete would only add noise.
        if (result == HttpParse::kComplete && c.result == HttpParse::kComplete) {
            EXPECT_EQ(request.body, c.body);
            EXPECT_EQ(consumed, c.consumed);
        }
    }
}

// ParseHttpHead must report kHeadTooLarge as soon as a bound is crossed, even when the head has
// not ended yet.
TEST(HttpRequestParse, HeadBoundsComeFirst) {
    HttpLimits limits;
    limits.maxHeadBytes = 1024;
    limits.maxFields = 8;
    HttpRequest request;
    // Too many fields, though the head is short.
    std::string many = "GET / HTTP/1.1\r\n";
    // Nine fields against maxFields 8, in a 72-byte head, so the field count alone triggers the
    // refusal.
    for (int i = 0; i < 9; ++i) many += "A: b\r\n";
    EXPECT_EQ(ParseHttpHead(many + "\r\n", limits, &request), HttpParse::kHeadTooLarge);
    // Fields that never end: refused once the bound is passed, not kept waiting for.
    std::string endless = "GET / HTTP/1.1\r\n";
    while (endless.size() < 2000) endless += "X-Long: " + std::string(50, 'x') + "\r\n";
    // Each added line is 60 bytes and no blank line ever comes. Past the 1024-byte bound the
    // answer is "too large", not "incomplete".
    EXPECT_EQ(ParseHttpHead(endless, limits, &request), HttpParse::kHeadTooLarge);
    // A request line that never ends.
    EXPECT_EQ(ParseHttpHead("GET /" + std::string(2000, 'a'), limits, &request),
              HttpParse::kHeadTooLarge);
    // Under both bounds but without the closing blank line, the head is only incomplete.
    EXPECT_EQ(ParseHttpHead("GET / HTTP/1.1\r\nA: b\r\n", limits, &request), HttpParse::kIncomplete);
}

// Keep-alive follows the version's default: on for 1.1, off for 1.0. A Connection token overrides
// it. Tokens match without regard to case, and only whole tokens count, so "closed" does not
// close.
TEST(HttpRequestParse, KeepAliveAndConnectionTokens) {
    struct KeepCase { const char* data; bool keepAlive; };
    const KeepCase cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nconnection: Upgrade, CLOSE\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: closed\r\n\r\n", true},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.data);
        HttpRequest request;
        // ASSERT ends the test here, because keepAlive means nothing for a head that did not
        // parse.
        ASSERT_EQ(ParseHttpHead(c.data, HttpLimits(), &request), HttpParse::kComplete);
        EXPECT_EQ(request.keepAlive, c.keepAlive);
    }
    // HttpHeadAsksClose reads a response head: a close token anywhere in the Connection list is
    // enough.
    EXPECT_TRUE(HttpHeadAsksClose("HTTP/1.1 200 OK\r\nConnection: keep-alive, close\r\n\r\n"));
    // The token counts only inside a Connection field.
    EXPECT_FALSE(HttpHeadAsksClose("HTTP/1.1 200 OK\r\nX-Note: close\r\n\r\n"));
    EXPECT_FALSE(HttpHeadAsksClose("HTTP/1.1 200 OK\r\nContent-Type: text/closed\r\n\r\n"));
    // Text after the blank line is body, so this Connection field is never seen.
    EXPECT_FALSE(HttpHeadAsksClose("HTTP/1.1 200 OK\r\n\r\nConnection: close\r\n"));
}

}  // namespace
}  // namespace base
