// Who may use the web console, decided per request before any handler runs.
//
// The console listens on loopback unless the operator names another address, and then
// only with an access token (WEB_TOKEN). The rules, in order:
//   - With an access token, every request (pages, data, the event stream) carries it: as
//     "Authorization: Bearer <token>", as the cookie the console sets when the page is
//     opened with "?token=<token>", or as that query parameter. Compared in constant time.
//   - Without one (loopback only), the Host header must name a loopback host, so a web
//     page elsewhere that rebinds its own name to 127.0.0.1 cannot read the console.
//   - A POST (everything that changes the system is one) must carry the header
//     "X-Windrelle-Csrf" with the console's per-process request token, which only a page
//     the console served can read; and when the browser sends an Origin, it must be the
//     console's own (the Host header's). Another site's form or script cannot do either.
//
// Pure functions with no server behind them, so the rules are tested alone.
#pragma once

#include <string>
#include <string_view>

namespace app::web {

inline constexpr const char* kCsrfHeader = "X-Windrelle-Csrf";
inline constexpr const char* kTokenCookie = "windrelle_token";
inline constexpr const char* kTokenParam = "token";

// Equal texts; the time taken depends on the lengths only, not on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// A bind address that only this machine can reach: 127.0.0.0/8, ::1, "localhost".
bool IsLoopbackAddress(std::string_view address);
// A Host header (host, host:port, [v6]:port) naming a loopback host.
bool IsLoopbackHost(std::string_view hostHeader);

// 32 hexadecimal digits from the system's random source.
std::string RandomToken();

// The value of cookie name in a Cookie header; empty when absent.
std::string CookieValue(std::string_view cookieHeader, std::string_view name);

struct AccessPolicy {
    std::string accessToken;  // empty: loopback only, no token
    std::string csrfToken;    // the per-process request token of POSTs
};

// What a request brings that the rules look at.
struct RequestFacts {
    std::string method;
    std::string host;           // Host header
    std::string origin;         // Origin header, empty when not sent
    std::string authorization;  // Authorization header
    std::string cookie;         // Cookie header
    std::string queryToken;     // the "token" query parameter
    std::string csrf;           // the X-Windrelle-Csrf header
};

enum class AccessVerdict {
    kAllowed,
    kNoToken,       // 401: access token missing or wrong
    kForeignHost,   // 403: Host is not loopback on a console without a token
    kForeignOrigin, // 403: POST from another origin
    kNoCsrf,        // 403: POST without the right request token
};

AccessVerdict CheckRequest(const AccessPolicy& policy, const RequestFacts& request);
// The HTTP status of a verdict (200 for kAllowed) and its text for the answer's body.
int VerdictStatus(AccessVerdict verdict);
const char* VerdictText(AccessVerdict verdict);

}  // namespace app::web
