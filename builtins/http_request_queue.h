// The requests a script's HTTP service is receiving: the connections its listening socket
// accepted, each with the bytes read from it so far, and the bytes a connection received
// after a whole request (a pipelined next request, kept for the next receive).
//
// HttpServerRecv( on a listening socket accepts every waiting connection and reads from
// all of them; the first connection that completes a request is the one it returns. A
// client that connects and says nothing, or sends its head slowly, waits beside the others
// instead of in front of them; it is closed once it has had its 20 seconds.
//
// Requests are parsed as HTTP/1.1 (base/http_request.h): Content-Length in any letter
// case, chunked bodies decoded, ambiguous framing answered 400, a head beyond the head
// buffer answered 431, a body beyond the text bound answered 413; the connection is then
// closed.
//
// Threads: any line may call in; one lock guards the table, never held while waiting.
// Entries are keyed by descriptor and checked against the socket's identity (device and
// inode), so a number closed elsewhere and reused is never mistaken for the old socket.
#pragma once

#include <string>

namespace engine {
class TagTelBasic;
}

namespace builtins {

struct ReceivedRequest {
    int conn = -1;     // the connection; -1 none, -2 the poll of the handle failed
    std::string head;  // the head as received, its blank line included
    std::string body;  // decoded
    std::string peer;  // dotted address when accepted by this call
};

// One request from handle h: a listening socket (accepting) or a connection. Waits only
// while some connection has begun a request, at most until that request's time is up, and
// never past the line's stop. remember is called for every accepted connection.
ReceivedRequest ReceiveHttpRequest(int h, bool listening, int timeoutSeconds,
                                   engine::TagTelBasic* instance,
                                   void (*remember)(int fd, engine::TagTelBasic* instance),
                                   void (*close)(int fd, engine::TagTelBasic* instance));

// Forgets what was read from fd (the connection is being closed).
void ForgetHttpConnection(int fd);

}  // namespace builtins
