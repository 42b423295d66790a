// The web console's request rules: the constant-time comparison, loopback addresses and
// Host headers, and the verdicts of CheckRequest for tokens, hosts, origins and request
// tokens; and the run keys that may not start a console.
#include <gtest/gtest.h>

#include "app/web/console_config.h"
#include "app/web/web_access.h"

namespace app::web {
namespace {

// The cases cover equal texts, different texts and texts of different lengths. A text that is a
// prefix of the other must not compare equal, so the comparison has to reach the full length of
// both.
TEST(WebAccess, ConstantTimeEqualsComparesWholeTexts) {
    struct Case { const char* a; const char* b; bool equal; };
    const Case cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "ab", false},   // a prefix is not equal
        {"ab", "abc", false},
        {"", "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(ConstantTimeEquals(c.a, c.b), c.equal);
    }
    // The explicit length of 4 keeps the embedded NUL bytes. Built from a const char*, both texts
    // would end at "ab" and compare equal, so this case shows the comparison runs past the NUL to
    // the differing last byte.
    EXPECT_FALSE(ConstantTimeEquals(std::string_view("ab\0c", 4), std::string_view("ab\0d", 4)));
}

// IsLoopbackAddress takes bare addresses. It accepts any 127.x.y.z with four octets, each at most
// 255, ::1 with or without brackets, and localhost in any letter case. It refuses three-octet or
// five-octet forms, an octet of 256, trailing characters, a longer name that only begins with
// localhost, and the unspecified addresses.
TEST(WebAccess, LoopbackAddressesAndHosts) {
    for (const char* a : {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "localhost", "LOCALHOST"})
        EXPECT_TRUE(IsLoopbackAddress(a)) << a;
    for (const char* a : {"0.0.0.0", "10.0.0.1", "128.0.0.1", "127.0.0", "127.0.0.1.5",
                          "127.0.0.256", "::", "localhost.evil.com", "", "127.0.0.1x"})
        EXPECT_FALSE(IsLoopbackAddress(a)) << a;
    // IsLoopbackHost takes a Host header value: a loopback name, optionally followed by a colon
    // and a numeric port. An empty or non-numeric port, or any text after the closing bracket,
    // makes the host foreign.
    for (const char* h : {"127.0.0.1:2005", "localhost", "localhost:80", "[::1]:2005", "[::1]"})
        EXPECT_TRUE(IsLoopbackHost(h)) << h;
    for (const char* h : {"evil.com", "evil.com:2005", "127.0.0.1:x", "127.0.0.1:", "[::1]x",
                          "localhost.evil.com:2005", "", "10.1.1.1:2005"})
        EXPECT_FALSE(IsLoopbackHost(h)) << h;
}

// CookieValue matches the whole cookie name, so a cookie whose name only starts with the wanted
// one yields an empty text, as does an empty header. RandomToken gives 32 characters, and two
// calls differ.
TEST(WebAccess, CookieValueAndRandomTokens) {
    EXPECT_EQ(CookieValue("a=1; windrelle_token=xyz; b=2", kTokenCookie), "xyz");
    EXPECT_EQ(CookieValue("windrelle_token_2=no", kTokenCookie), "");
    EXPECT_EQ(CookieValue("", kTokenCookie), "");
    const std::string one = RandomToken(), two = RandomToken();
    EXPECT_EQ(one.size(), 32u);
    EXPECT_NE(one, two);
}

// The loopback policy has an empty access token, so only the host, origin and request token
// decide. The guarded policy needs the token from a Bearer header, the token cookie or the query,
// even when the host is loopback.
TEST(WebAccess, RequestVerdicts) {
    const std::string token = "0123456789abcdef0123";
    const std::string csrf = "c5rf";
    AccessPolicy loopback{"", csrf};
    AccessPolicy guarded{token, csrf};
    auto get = [](std::string host) {
        RequestFacts r;
        r.method = "GET";
        r.host = std::move(host);
        return r;
    };
    auto post = [&](std::string host, std::string origin, std::string csrfHeader) {
        RequestFacts r = get(std::move(host));
        r.method = "POST";
        r.origin = std::move(origin);
        r.csrf = std::move(csrfHeader);
        return r;
    };
    // These token-bearing requests use a non-loopback host, so an allowed verdict can only come
    // from the token and not from the host.
    RequestFacts bearer = get("10.0.0.5:2005");
    bearer.authorization = "Bearer " + token;
    RequestFacts cookie = get("10.0.0.5:2005");
    cookie.cookie = "x=1; windrelle_token=" + token;
    RequestFacts query = get("10.0.0.5:2005");
    query.queryToken = token;
    RequestFacts wrong = get("10.0.0.5:2005");
    // The wrong token is the right one plus one character, so a comparison that stopped at the
    // shorter length would accept it.
    wrong.authorization = "Bearer " + token + "x";
    RequestFacts tokenPost = post("10.0.0.5:2005", "http://10.0.0.5:2005", csrf);
    tokenPost.cookie = "windrelle_token=" + token;
    // This is a copy of tokenPost that differs only in its cleared request token, so it isolates
    // the CSRF check under the guarded policy.
    RequestFacts tokenPostNoCsrf = tokenPost;
    tokenPostNoCsrf.csrf.clear();

    // policy is held by reference; loopback and guarded outlive the whole table.
    struct Case {
        const char* name;
        const AccessPolicy& policy;
        RequestFacts request;
        AccessVerdict verdict;
    };
    // An empty Origin is accepted, but the literal origin "null" and other sites are foreign. On
    // POST, a missing or wrong request token gives kNoCsrf even when the access token matches.
    // Under the guarded policy a non-loopback host is allowed once the token matches.
    const Case cases[] = {
        {"loopback GET", loopback, get("127.0.0.1:2005"), AccessVerdict::kAllowed},
        {"rebound host name", loopback, get("evil.com:2005"), AccessVerdict::kForeignHost},
        {"loopback POST with token", loopback, post("127.0.0.1:2005", "http://127.0.0.1:2005", csrf),
         AccessVerdict::kAllowed},
        {"POST without Origin (curl)", loopback, post("localhost:2005", "", csrf),
         AccessVerdict::kAllowed},
        {"POST without request token", loopback, post("127.0.0.1:2005", "", ""),
         AccessVerdict::kNoCsrf},
        {"POST with wrong request token", loopback, post("127.0.0.1:2005", "", "c5rg"),
         AccessVerdict::kNoCsrf},
        {"POST from another site", loopback, post("127.0.0.1:2005", "http://evil.com", csrf),
         AccessVerdict::kForeignOrigin},
        {"POST from an opaque origin", loopback, post("127.0.0.1:2005", "null", csrf),
         AccessVerdict::kForeignOrigin},
        {"no token", guarded, get("10.0.0.5:2005"), AccessVerdict::kNoToken},
        {"bearer token", guarded, bearer, AccessVerdict::kAllowed},
        {"cookie token", guarded, cookie, AccessVerdict::kAllowed},
        {"query token", guarded, query, AccessVerdict::kAllowed},
        {"wrong token", guarded, wrong, AccessVerdict::kNoToken},
        {"token on loopback too", guarded, get("127.0.0.1:2005"), AccessVerdict::kNoToken},
        {"POST with token and request token", guarded, tokenPost, AccessVerdict::kAllowed},
        {"POST with token, no request token", guarded, tokenPostNoCsrf, AccessVerdict::kNoCsrf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckRequest(c.policy, c.request), c.verdict);
    }
    // A console without a request token refuses every POST.
    EXPECT_EQ(CheckRequest(AccessPolicy{"", ""}, post("127.0.0.1", "", "")), AccessVerdict::kNoCsrf);
    // VerdictStatus maps a missing or wrong access token to 401 and a failed request-token check
    // to 403.
    EXPECT_EQ(VerdictStatus(AccessVerdict::kNoToken), 401);
    EXPECT_EQ(VerdictStatus(AccessVerdict::kNoCsrf), 403);
}

// ConsoleConfigError returns an empty text when the configuration may start. A non-loopback
// address needs a token, and a 5-character token is refused while a 16-character one passes. Port
// 70000 lies outside the 16-bit port range.
TEST(WebAccess, ConfigurationsThatMayNotStart) {
    struct Case { const char* address; int port; const char* token; bool ok; };
    const Case cases[] = {
        {"127.0.0.1", 2005, "", true},
        {"0.0.0.0", 2005, "", false},                      // network without a token
        {"0.0.0.0", 2005, "0123456789abcdef", true},
        {"192.168.1.2", 2005, "short", false},             // guessable token
        {"127.0.0.1", 70000, "", false},
    };
    for (const Case& c : cases) {
        ConsoleConfig config;
        config.address = c.address;
        config.port = c.port;
        config.accessToken = c.token;
        EXPECT_EQ(ConsoleConfigError(config).empty(), c.ok) << c.address << " " << c.token;
    }
}

}  // namespace
}  // namespace app::web
