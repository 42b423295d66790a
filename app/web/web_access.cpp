// The console's request rules (web_access.h).
#include "app/web/web_access.h"

#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>

namespace app::web {

namespace {

// Empty text is not digits, so "host:" with no port and an empty address part are both refused.
bool IsDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// ASCII-only folding: just 'A'-'Z' are lowered, every other byte is compared as it is.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// 127.a.b.c with every part a number of 0-255.
bool IsLoopbackV4(std::string_view text) {
    int parts = 0;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('.', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(at, end - at);
        // The length test runs before stoi, so stoi never sees more than three digits; "0300"
        // fails on length, "256" on value.
        if (!IsDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        at = end + 1;
    }
    return parts == 4;
}

// Only spaces and tabs are stripped.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The scheme matches case-insensitively and needs its trailing space: "bearer  abc" gives "abc",
// while a bare "Bearer" or "Basic abc" gives empty.
std::string BearerToken(std::string_view authorization) {
    authorization = Trim(authorization);
    constexpr std::string_view kBearer = "Bearer ";
    if (authorization.size() < kBearer.size() ||
        !EqualsNoCase(authorization.substr(0, kBearer.size()), kBearer))
        return std::string();
    return std::string(Trim(authorization.substr(kBearer.size())));
}

}  // namespace

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // Walks the longer text whole, so neither the first difference nor a matching prefix
    // shows in the time taken.
    const size_t n = a.size() > b.size() ? a.size() : b.size();
    // Unequal lengths start diff at 1, because the zero padding past the shorter text would
    // otherwise let "ab" equal "ab\0".
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

bool IsLoopbackAddress(std::string_view address) {
    // Bracketed and bare ::1 both pass here; "localhost" matches in any case.
    if (address == "::1" || address == "[::1]" || EqualsNoCase(address, "localhost")) return true;
    return IsLoopbackV4(address);
}

bool IsLoopbackHost(std::string_view host) {
    host = Trim(host);
    if (host.empty()) return false;
    std::string_view name = host;
    // A bracketed name keeps its brackets, which IsLoopbackAddress accepts; anything after ']'
    // must be ':' and digits, so "[::1]:8080" passes and "[::1]x" fails.
    if (host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !IsDigits(rest.substr(1)))) return false;
    } else {
        // Unbracketed text splits at the first colon, so a bare "::1" leaves ":1" as its port,
        // which is not digits, and is refused.
        const size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            name = host.substr(0, colon);
            if (!IsDigits(host.substr(colon + 1))) return false;
        }
    }
    return IsLoopbackAddress(name);
}

std::string RandomToken() {
    // The 16 bytes become 32 lowercase hex digits, high nibble first.
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // RAND_bytes fails only without any entropy source; /dev/urandom is the last word.
        FILE* f = std::fopen("/dev/urandom", "rb");
        const bool ok = f != nullptr && std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
        if (f != nullptr) std::fclose(f);
        if (!ok) return std::string();  // no token: every checked request is refused
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 15]);
    }
    return text;
}

// The first pair whose trimmed name equals name exactly (case-sensitive) wins; pairs without '='
// are skipped, and a trailing ';' just ends the loop.
std::string CookieValue(std::string_view header, std::string_view name) {
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string_view::npos) end = header.size();
        std::string_view pair = Trim(header.substr(at, end - at));
        const size_t eq = pair.find('=');
        if (eq != std::string_view::npos && Trim(pair.substr(0, eq)) == name)
            return std::string(Trim(pair.substr(eq + 1)));
        at = end + 1;
    }
    return std::string();
}

AccessVerdict CheckRequest(const AccessPolicy& policy, const RequestFacts& request) {
    // With a token the Host header is not looked at; without one only the Host is, and the POST
    // rules below apply in both cases.
    if (!policy.accessToken.empty()) {
        // Every source is compared, so the time does not say which one was tried.
        bool ok = ConstantTimeEquals(BearerToken(request.authorization), policy.accessToken);
        ok |= ConstantTimeEquals(CookieValue(request.cookie, kTokenCookie), policy.accessToken);
        ok |= ConstantTimeEquals(request.queryToken, policy.accessToken);
        if (!ok) return AccessVerdict::kNoToken;
    } else if (!IsLoopbackHost(request.host)) {
        return AccessVerdict::kForeignHost;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        const std::string ownOrigin = "http://" + std::string(Trim(request.host));
        if (!request.origin.empty() && !ConstantTimeEquals(request.origin, ownOrigin))
            return AccessVerdict::kForeignOrigin;
        // An empty policy request token refuses every method other than GET and HEAD rather than
        // matching an empty header.
        if (policy.csrfToken.empty() || !ConstantTimeEquals(request.csrf, policy.csrfToken))
            return AccessVerdict::kNoCsrf;
    }
    return AccessVerdict::kAllowed;
}

int VerdictStatus(AccessVerdict verdict) {
    switch (verdict) {
        case AccessVerdict::kAllowed: return 200;
        case AccessVerdict::kNoToken: return 401;
        // kForeignHost, kForeignOrigin and kNoCsrf all map to 403.
        default: return 403;
    }
}

const char* VerdictText(AccessVerdict verdict) {
    switch (verdict) {
        case AccessVerdict::kAllowed: return "allowed";
        case AccessVerdict::kNoToken: return "access token required";
        case AccessVerdict::kForeignHost: return "host not allowed";
        case AccessVerdict::kForeignOrigin: return "cross-origin request refused";
        case AccessVerdict::kNoCsrf: return "request token missing or wrong";
    }
    // Reached only for a value outside the enum's named cases.
    return "refused";
}

}  // namespace app::web
