/*
 * Reads the SIP run keys into a SipSettings. A key that is absent, not a number or outside its
 * range takes its default. Two keys hold lists: the allowed networks and the routes by called
 * number. Each list parser builds into a local vector and replaces the output only when every item
 * parses, so a bad list leaves the caller's vector unchanged. IsAllowed matches a host-order IPv4
 * address against the parsed networks.
 */
#include "telephony/sip/sip_settings.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "base/log.h"
#include "base/run_cfg.h"
#include "telephony/sip/sdp.h"

namespace telephony::sip {
namespace {

std::string Key(const base::TagRunCfg* cfg, std::string_view key, std::string_view fallback) {
    // With no configuration, every key takes its fallback.
    if (cfg == nullptr) return std::string(fallback);
    auto it = cfg->keys.find(key);
    return it != cfg->keys.end() ? it->second : std::string(fallback);
}

int KeyInt(const base::TagRunCfg* cfg, std::string_view key, int fallback, int low, int high) {
    // An absent key and an empty value both give the numeric fallback.
    std::string text = Key(cfg, key, "");
    if (text.empty()) return fallback;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first non-digit, so "12abc" gives 12. The fallback is used only when
    // there are no digits at all or the value is outside [low, high]. Example: SIP_PORT=70000
    // gives 5060.
    if (end == text.c_str() || value < low || value > high) return fallback;
    return static_cast<int>(value);
}

bool ParseIpv4(std::string_view text, uint32_t& address) {
    // 15 characters is the longest dotted quad, and the limit keeps the copy plus its terminator
    // within the 16-byte buffer.
    if (text.empty() || text.size() > 15) return false;
    char buffer[16];
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    in_addr addr;
    if (inet_pton(AF_INET, buffer, &addr) != 1) return false;
    // inet_pton yields network order. Host order lets masks be built by shifting.
    address = ntohl(addr.s_addr);
    return true;
}

}  // namespace

bool ParseAllowList(std::string_view text, std::vector<AllowedNet>& nets) {
    std::vector<AllowedNet> parsed;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        // Empty items, as in "a,,b" or after a trailing comma, are skipped.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (item.empty()) continue;
        size_t slash = item.find('/');
        int bits = 32;
        if (slash != std::string_view::npos) {
            std::string_view b = item.substr(slash + 1);
            // The prefix must be one or two digits and at most 32. A "/" with nothing after it
            // rejects the whole list.
            if (b.empty() || b.size() > 2) return false;
            bits = 0;
            for (char c : b) {
                if (c < '0' || c > '9') return false;
                bits = bits * 10 + (c - '0');
            }
            if (bits > 32) return false;
        }
        AllowedNet net;
        if (!ParseIpv4(item.substr(0, slash), net.address)) return false;
        // Shifting a 32-bit value by 32 is undefined, so /0 is special-cased to mask 0, which
        // matches every address. Example: /24 gives 0xFFFFFF00.
        net.mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
        net.address &= net.mask;
        parsed.push_back(net);
    }
    nets = std::move(parsed);
    return true;
}

bool ParseRoutes(std::string_view text, std::vector<SipRoute>& routes) {
    std::vector<SipRoute> parsed;
    auto number = [](std::string_view t, int& value) {
        // At most six digits, so the value fits in an int.
        if (t.empty() || t.size() > 6) return false;
        value = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        return true;
    };
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (item.empty()) continue;
        size_t colon = item.find(':');
        // The number before the colon must be non-empty. "100:5-7" gives number "100", first 5 and
        // last 7. "100:5" gives first and last both 5.
        if (colon == std::string_view::npos || colon == 0) return false;
        SipRoute route;
        route.number.assign(item.substr(0, colon));
        std::string_view lines = item.substr(colon + 1);
        size_t dash = lines.find('-');
        if (!number(lines.substr(0, dash), route.first)) return false;
        route.last = route.first;
        // A reversed range such as "7-5" rejects the whole list.
        if (dash != std::string_view::npos && (!number(lines.substr(dash + 1), route.last) || route.last < route.first))
            return false;
        parsed.push_back(route);
    }
    routes = std::move(parsed);
    return true;
}

bool IsAllowed(const std::vector<AllowedNet>& nets, uint32_t address) {
    for (const AllowedNet& net : nets)
        if ((address & net.mask) == net.address) return true;
    return false;
}

SipSettings ReadSipSettings(const base::TagRunCfg* cfg) {
    SipSettings s;
    s.lines = KeyInt(cfg, "SIP_LINES_NUM", 0, 0, 4096);
    s.address = Key(cfg, "SIP_ADDRESS", "127.0.0.1");
    s.port = KeyInt(cfg, "SIP_PORT", 5060, 1, 65535);
    s.rtpMin = KeyInt(cfg, "RTP_PORT_MIN", 10000, 1024, 65534);
    s.rtpMax = KeyInt(cfg, "RTP_PORT_MAX", 20000, 1025, 65535);
    // The range is forced to at least two ports. Example: min 15000 with max 12000 gives max
    // 15001.
    if (s.rtpMax <= s.rtpMin) s.rtpMax = s.rtpMin + 1;
    std::string allow = Key(cfg, "SIP_ALLOW", "");
    if (!allow.empty()) {
        if (ParseAllowList(allow, s.allow)) {
            s.allowGiven = true;
        } else {
            base::WriteRunLog("SIP_ALLOW is not a list of addresses and networks: only loopback may call");
        }
    }
    // Loopback is used when the key is empty or its list is invalid. allowGiven then stays false,
    // which MakeSipCard relies on for its warning.
    if (s.allow.empty()) ParseAllowList("127.0.0.0/8", s.allow);
    s.codecs = CodecPreference(Key(cfg, "SIP_CODECS", "PCMA,PCMU"));
    s.domain = Key(cfg, "SIP_DOMAIN", "");
    s.outbound = Key(cfg, "SIP_OUTBOUND", "");
    s.registrar = Key(cfg, "SIP_REGISTRAR", "");
    s.user = Key(cfg, "SIP_USER", "");
    s.password = Key(cfg, "SIP_PASSWORD", "");
    s.registerExpires = KeyInt(cfg, "SIP_REGISTER_EXPIRES", 3600, 60, 86400);
    s.dialTimeout = KeyInt(cfg, "SIP_DIAL_TIMEOUT", 45, 1, 3600);
    s.inviteRate = KeyInt(cfg, "SIP_INVITE_RATE", 20, 1, 100000);
    // An absent key parses as an empty list with no routes. On a parse failure, routes keeps its
    // empty default because ParseRoutes leaves it untouched.
    if (!ParseRoutes(Key(cfg, "SIP_ROUTES", ""), s.routes))
        base::WriteRunLog("SIP_ROUTES is not a list of number:first-last: calls go to any line");
    return s;
}

}  // namespace telephony::sip
