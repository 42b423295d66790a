// Pieces of an HTTP message shared by the client and the server built-ins:
// the receive loop, the head/body split after "Content-Length:", and the
// chunk decoder `TagChunkProc`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "builtins/http_transport.h"

namespace engine {
class TagTelBasic;
}

namespace builtins {

// A message head is collected in a buffer of this size (one byte of it for
// the terminating zero).
inline constexpr size_t kHeadBuffer = 2048;
inline constexpr std::string_view kBlankLine = "\r\n\r\n";

enum class ReceiveMode {
    kHead,   // until the buffer is full or holds a blank line; a time-out discards
    kFirst,  // return after the first successful read
    kAll,    // until wanted bytes arrived, the peer closed, an error or the time-out
};

// Appends what arrives to data (never beyond wanted bytes in all), polling
// and sleeping 120 ms while nothing is ready, for at most timeoutSeconds and
// while the line is not told to stop. Returns the bytes now in data; 0 after
// a head time-out (data then emptied); -1 when a read failed before anything
// arrived.
long ReceiveLoop(HttpTransport& transport, std::string& data, size_t wanted, int timeoutSeconds,
                 ReceiveMode mode, engine::TagTelBasic* instance);

// A request URL taken apart: the host starts after the first "//" (or at the
// start), ends at the first ':' or '/'; the port follows a ':' that comes
// before any '/' (else 80, or 443 for "https://"); the path is the rest from
// the first '/' after the host start, or the whole URL when there is none.
struct HttpUrl {
    bool tls = false;
    std::string host;
    int port = 80;
    std::string path;
};
HttpUrl SplitHttpUrl(const std::string& url);

// The number after "Content-Length:" in head (the text 16 bytes after its
// start, read as atol does); 0 without one or when it is negative.
long ContentLength(std::string_view head);

// Splits a received buffer after its first blank line: the head text (blank
// line included) and the bytes after it. When more bytes follow than
// bodyLength, they start with a second head block up to its own blank line,
// which is appended to the head. False when that second block has no end.
bool SplitHead(std::string_view received, long bodyLength, std::string* head, std::string* rest);

// The chunk decoder. Push returns how many of the bytes it did not take (0
// when it took them all), -1 for a malformed size line, -2 at the last chunk.
class TagChunkProc {
  public:
    static constexpr int kError = -1;
    static constexpr int kEnd = -2;

    long Push(const char* bytes, size_t count);
    // Every completed chunk without its closing CRLF.
    std::string Body() const;
    size_t CompletedBytes() const { return completed_; }

  private:
    struct TagChunkRec {
        size_t size = 0;
        std::string bytes;  // the chunk's data and its closing CRLF
    };
    std::vector<TagChunkRec> chunks_;
    bool filling_ = false;
    TagChunkRec current_;
    size_t completed_ = 0;
};

// Feeds bytes to the decoder until it has taken all it can: returns the
// decoder's final answer (0 all taken, n > 0 the last n bytes wait for more,
// -1 error, -2 end).
long PushAll(TagChunkProc& decoder, std::string_view bytes);

}  // namespace builtins
