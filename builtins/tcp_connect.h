// The non-blocking connect of TcpOpen( and Http(: resolve, make a socket,
// start the connect and poll for it at a fixed step until it is up, fails,
// times out or the line is told to stop.
#pragma once

#include <cstdint>
#include <string>

namespace engine {
class TagTelBasic;
}

namespace builtins {

inline constexpr int kConnectStopped = -1;
inline constexpr int kConnectNoHost = -2;
inline constexpr int kConnectNoSocket = -3;
inline constexpr int kConnectFailed = -5;
inline constexpr int kConnectTimeout = -9;

struct TcpConnectRequest {
    std::string host;
    int32_t port = 0;
    int32_t timeoutSeconds = 0;
    uint32_t stepMs = 80;                      // sleep between polls
    engine::TagTelBasic* instance = nullptr;  // whose stop requests end the wait
    bool logTimeout = true;                   // "TcpConnect Timeout: ..." to the detailed log
};

// The connected non-blocking socket (not registered anywhere), or one of the
// codes above.
int TcpConnect(const TcpConnectRequest& request);

}  // namespace builtins
