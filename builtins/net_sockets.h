// The socket layer under the network built-ins and the remote control server:
// socket library start-up with its raw-log lines, the process-wide registry of
// the sockets scripts were given, readiness polls, IPv4 name resolution, and
// the listening-socket and accept steps with their log lines and alerts.
//
// Socket handles are file descriptors. A script may pass any integer as a
// handle; the built-ins act only on descriptors in the registry (sockets that
// a network built-in made and nobody has closed), so a script can never read,
// write or close a log file, a database connection or standard output by
// guessing its number. The registry is process-wide because a script may hand
// a socket to another line; each entry remembers which line's table owns it,
// so a table that is destroyed closes only what is still its own.
//
// Threads: every function may be called from any thread; the registry has its
// own lock, held only for the lookup or update.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace engine {
class TagTelBasic;
}

namespace builtins {

// Which log a line goes to.
enum class NetLog { kDetail, kRun, kRaw };
void NetLogf(NetLog log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Starts the socket library once per process (raw log "WSAStartup(...)" and
// "WSAStartup OK."); on this system that means ignoring SIGPIPE, so that a
// peer that closed never kills the process through a write.
void EnsureSocketLibrary();
bool SocketLibraryStarted();

// --- Registry of script sockets ---

// owner: the line's socket table (any non-null token), or null for sockets no
// table records (UDP, HTTP connections, the monitoring server's).
void RegisterSocket(int fd, const void* owner);
bool IsRegisteredSocket(int fd);
// Closes fd when it is registered with exactly this owner (in one step, so a
// number another line closed and reused meanwhile is left alone).
bool CloseSocketOwnedBy(int fd, const void* owner);
// Removes fd from the registry and closes it; false (and nothing closed) when
// fd was not registered.
bool CloseRegisteredSocket(int fd);
// Number of registered sockets (tests: nothing leaks).
int RegisteredSocketCount();

// --- Readiness ---

// Poll time of every readiness test: 20 microseconds.
inline constexpr long kPollMicros = 20;
// 1 readable (data, a pending connection or the peer's close), 0 not within
// micros, -1 error (an invalid descriptor or an error condition without data).
int PollReadable(int fd, long micros = kPollMicros);
// 1 writable, 0 not yet, -1 error (a failed connect shows here).
int PollWritable(int fd, long micros = kPollMicros);
bool IsNonBlocking(int fd);

// Whether the line that runs instance has been told to stop (quit, reload,
// closing, stop, or its channel aborted). A null instance is never told.
bool LineStopAsked(engine::TagTelBasic* instance);

// --- Names ---

// A dotted IPv4 address as it is, else the name looked up and its canonical
// name looked up once more. 0 with *addr set; -1 the first lookup failed, -2
// the second one (logged as "IpAddr Err1/2: %s" when logErrors).
int ResolveIpv4(const std::string& host, in_addr* addr, bool logErrors);
std::string DottedAddress(const in_addr& addr);
// The peer's dotted address of a connected socket; empty when it cannot be had.
std::string PeerAddress(int fd);

// --- Servers ---

// Result of MakeServerSocket.
struct ServerSocket {
    int fd = -1;      // the socket, or -1
    int failure = 0;  // 0, or 1 no socket, 2 bind failed, 3 listen failed
};

// A TCP socket bound to port on every local address and listening with the
// backlog, as the script's servers and the monitoring server make them: raw
// log "InitTcp(port=%d, maxListen=%d)", "socket() OK. hd=%d", "bind() OK.",
// "listen() OK."; a failure raises the operator alert of its step. The
// socket does not block in accept. It is not registered.
ServerSocket MakeServerSocket(int port, int backlog);

// Accepts one waiting connection of listenFd with the accept log lines; the
// new socket (blocking) or -1. *peer gets the dotted address and *peerPort the port.
int AcceptConnection(int listenFd, std::string* peer, int* peerPort);

// Sends all bytes of a blocking socket's data, waiting while it is full and
// giving up when the line is told to stop; a non-blocking socket gets one
// send call. Returns the bytes accepted, or -1 when nothing was and an error
// occurred.
long SendOnSocket(int fd, const char* data, size_t count, engine::TagTelBasic* instance);

}  // namespace builtins
