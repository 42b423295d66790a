// The run keys of the SIP lines, read once when the SIP card is made, and the address
// checks they configure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {
struct TagRunCfg;
}

namespace telephony::sip {

// One allowed network: address and mask, host order.
struct AllowedNet {
    uint32_t address = 0;
    uint32_t mask = 0;
};

// A route: calls to this called number go to the lines first..last (line numbers).
struct SipRoute {
    std::string number;
    int first = 0;
    int last = 0;
};

struct SipSettings {
    int lines = 0;                        // SIP_LINES_NUM
    std::string address = "127.0.0.1";    // SIP_ADDRESS
    int port = 5060;                      // SIP_PORT
    int rtpMin = 10000;                   // RTP_PORT_MIN
    int rtpMax = 20000;                   // RTP_PORT_MAX
    std::vector<AllowedNet> allow;        // SIP_ALLOW (loopback when empty)
    bool allowGiven = false;
    std::vector<int> codecs;              // SIP_CODECS, payload types in order of preference
    std::string domain;                   // SIP_DOMAIN (the address when empty)
    std::string outbound;                 // SIP_OUTBOUND: proxy or trunk of outgoing calls
    std::string registrar;                // SIP_REGISTRAR
    std::string user;                     // SIP_USER
    std::string password;                 // SIP_PASSWORD (never logged)
    int registerExpires = 3600;           // SIP_REGISTER_EXPIRES, seconds
    int dialTimeout = 45;                 // SIP_DIAL_TIMEOUT: seconds OutCall waits for the answer
    int inviteRate = 20;                  // SIP_INVITE_RATE: new calls a second from one address
    std::vector<SipRoute> routes;         // SIP_ROUTES
};

// "number:first-last" (or "number:line") items separated by ","; false (and routes
// untouched) at the first item that is neither.
bool ParseRoutes(std::string_view text, std::vector<SipRoute>& routes);

// The settings of the configuration's keys; defaults where a key is absent or unusable.
SipSettings ReadSipSettings(const base::TagRunCfg* cfg);

// "a.b.c.d" or "a.b.c.d/n" items separated by ","; false (and nets untouched) at the
// first item that is neither.
bool ParseAllowList(std::string_view text, std::vector<AllowedNet>& nets);

// Whether an IPv4 address (host order) is in one of the nets.
bool IsAllowed(const std::vector<AllowedNet>& nets, uint32_t address);

}  // namespace telephony::sip
