// The built-in Http(method, url, body, contentType, respBody, respHead): one
// HTTP/1.1 request per connection, written byte for byte on a TCP socket (or
// inside a TLS session for "https://" URLs), and its answer read with a
// Content-Length or chunked body.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "builtins/builtin_oper.h"
#include "builtins/http_message.h"
#include "builtins/http_transport.h"
#include "builtins/net_sockets.h"
#include "builtins/tcp_connect.h"

namespace builtins {
namespace {

using engine::TagVar;

constexpr int kConnectSeconds = 4;
constexpr uint32_t kConnectStepMs = 90;
constexpr int kHeadSeconds = 8;
constexpr int kBodySeconds = 8;
constexpr int kChunkSeconds = 4;
constexpr int kMaxChunkReceives = 200;
constexpr int kMaxContinueReceives = 205;
// A method of 80 bytes or more is cut to its first 20 bytes. Shorter methods go out whole.
constexpr size_t kLongMethod = 80;
constexpr size_t kCutMethod = 20;
constexpr std::string_view kContinue = "100 Continue";

// Host always carries the port, even 80 or 443. Only a text body adds Content-type and
// Content-Length, and the length is stated even when it is 0. Any other body ends the head right
// after Accept.
std::string RequestHead(const std::string& methodText, const HttpUrl& url, const TagVar& body,
                        const std::string& contentType) {
    std::string method = methodText;
    for (char& c : method)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (method.size() >= kLongMethod) method.resize(kCutMethod);
    std::string head = method + " " + url.path + " HTTP/1.1\r\nHost: " + url.host + ":" +
                       std::to_string(url.port) +
                       "\r\nConnection: close\r\nUser-Agent: WindrelleHttp/1.0\r\nAccept: */*\r\n";
    if (IsText(body)) {
        head += "Content-type: " + contentType + "\r\nContent-Length: " +
                std::to_string(body.Bytes().size()) + "\r\n\r\n";
    } else {
        head += "\r\n";
    }
    return head;
}

class TagHttp : public BuiltinOper {
  public:
    TagHttp(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}

    int Run() override {
        EnsureSocketLibrary();
        // Cleared before Connect, so the closer in Exchange only ever sees a descriptor from this
        // run.
        plainFd_ = -1;
        const HttpUrl url = SplitHttpUrl(TextOf(Arg(1)));
        std::unique_ptr<HttpTransport> transport = Connect(url);
        // When the connect fails, the result is -1 and both output arguments are emptied.
        if (transport == nullptr) return SetResult(-1, "", "");
        return Exchange(*transport, url);
    }

  private:
    std::unique_ptr<HttpTransport> Connect(const HttpUrl& url) {
        TcpConnectRequest request;
        request.host = url.host;
        request.port = url.port;
        request.timeoutSeconds = kConnectSeconds;
        request.stepMs = kConnectStepMs;
        request.instance = instance_;
        request.logTimeout = false;
        // The connect gets 4 seconds with 90 ms steps and the line instance. It returns a negative
        // value on failure.
        const int fd = TcpConnect(request);
        if (fd < 0) {
            NetLogf(NetLog::kDetail, "HTTP: Connect '%s:%d' Failed!", url.host.c_str(), url.port);
            return nullptr;
        }
        if (!url.tls) {
            // Only a plain connection is remembered here for Exchange to close. For https,
            // plainFd_ stays -1.
            plainFd_ = fd;
            return PlainTransport(fd, instance_);
        }
        std::string why;
        auto tls = TlsClientTransport(fd, url.host, kConnectSeconds, instance_, &why);
        if (tls == nullptr) {
            NetLogf(NetLog::kDetail, "HTTP: Connect '%s:%d' Failed!", url.host.c_str(), url.port);
            NetLogf(NetLog::kRun, "HTTPS: '%s:%d' refused: %s", url.host.c_str(), url.port,
                    why.c_str());
        }
        return tls;
    }

    // The results are -2 for a short head send or an unsplittable head, -1 or 0 for a failed head
    // receive, the chunked body's size, or the announced Content-Length.
    int Exchange(HttpTransport& transport, const HttpUrl& url) {
        // The plain socket is closed on every path (a TLS transport closes its own).
        struct Closer {
            // Its destructor runs on every return of Exchange, the early -2 ones included.
            int fd;
            ~Closer() {
                if (fd >= 0) ::close(fd);
            }
        } closer{plainFd_};

        const TagVar& body = Arg(2);
        const std::string head = RequestHead(TextOf(Arg(0)), url, body, TextOf(Arg(3)));
        const long sentHead = transport.Send(head.data(), head.size(), kBodySeconds);
        if (sentHead != static_cast<long>(head.size())) {
            NetLogf(NetLog::kRun, "HTTP: send('%s') Failed, %ld", head.c_str(), sentHead);
            return SetResult(-2, "", "");
        }
        // Goes out only after the whole head was sent. Its send count is not looked at.
        if (IsText(body) && !body.Bytes().empty())
            transport.Send(body.Bytes().data(), body.Bytes().size(), kBodySeconds);

        std::string received;
        long got = ReceiveLoop(transport, received, kHeadBuffer, kHeadSeconds, ReceiveMode::kHead,
                               instance_);
        NetLogf(NetLog::kRun, "HtmlRecv: (hd='%d') : %ld", transport.Fd(), got);
        // Interim "100 Continue" answers are passed over, with their blank line.
        for (int receives = 1; got > 0 && receives < kMaxContinueReceives; ++receives) {
            const size_t at = received.find(kContinue);
            if (at == std::string::npos) break;
            const size_t end = received.find(kBlankLine, at);
            if (end != std::string::npos) received.erase(0, end + kBlankLine.size());
            if (received.find(kBlankLine) != std::string::npos) continue;
            got = ReceiveLoop(transport, received, kHeadBuffer, kHeadSeconds, ReceiveMode::kHead,
                              instance_);
        }
        if (got <= 0 || received.find(kBlankLine) == std::string::npos) {
            NetLogf(NetLog::kDetail, "Recv Head Failed.");
            // The result is -1 when a read failed and 0 on a time-out or a head with no end.
            // Whatever arrived goes to the head output.
            return SetResult(got < 0 ? -1 : 0, "", received);
        }
        const size_t encoding = received.find("Transfer-Encoding:");
        // The search for "chunked" is case-sensitive and may match anywhere after the field name.
        if (encoding != std::string::npos && received.find("chunked", encoding) != std::string::npos)
            return Chunked(transport, received);

        // Without Content-Length the length is 0, so the body is empty and the result is 0.
        const long length = ContentLength(received);
        std::string responseHead;
        std::string rest;
        if (!SplitHead(received, length, &responseHead, &rest))
            return SetResult(-2, "", received);
        std::string responseBody = rest.substr(0, static_cast<size_t>(length));
        // Reading stops at the produced-text limit and the cut is reported, but the result below
        // still gives the full announced length.
        const size_t wanted = std::min(static_cast<size_t>(length), MaxProducedText());
        if (length > 0 && wanted < static_cast<size_t>(length))
            engine::ReportTextTooLong("Http( body", static_cast<size_t>(length));
        if (responseBody.size() < wanted) {
            // Receives in kAll mode, appending to responseBody until it holds wanted bytes, the
            // peer closes, a read fails or 8 seconds pass.
            ReceiveLoop(transport, responseBody, wanted, kBodySeconds, ReceiveMode::kAll,
                        instance_);
        }
        // A body cut short keeps only the bytes that arrived; the result is
        // still the length the head announced.
        return SetResult(static_cast<int>(std::min<long>(length, 0x7FFFFFFF)), responseBody,
                         responseHead);
    }

    // The head keeps its blank line. state is what PushAll left: a positive count of unused
    // trailing bytes (a size line still incomplete), 0, or kError or kEnd.
    int Chunked(HttpTransport& transport, const std::string& received) {
        const size_t end = received.find(kBlankLine);
        const std::string head = received.substr(0, end + kBlankLine.size());
        TagChunkProc decoder;
        std::string pending = received.substr(end + kBlankLine.size());
        NetLogf(NetLog::kDetail, "push 1");
        long state = PushAll(decoder, pending);
        for (int receives = 0; state >= 0 && receives < kMaxChunkReceives; ++receives) {
            // Keep an incomplete size line at the front for the next round.
            pending.erase(0, pending.size() - static_cast<size_t>(state));
            NetLogf(NetLog::kDetail, "Push3: count=%d", static_cast<int>(pending.size()));
            // After the erase, pending holds just the state bytes, so one kFirst read adds up to
            // 2047 bytes. A total no larger than state means nothing new came.
            const long got = ReceiveLoop(transport, pending, pending.size() + kHeadBuffer - 1,
                                         kChunkSeconds, ReceiveMode::kFirst, instance_);
            if (got <= static_cast<long>(static_cast<size_t>(state))) {
                NetLogf(NetLog::kDetail, "isChunked Recv Timeout.");
                break;
            }
            NetLogf(NetLog::kDetail, "push 2");
            state = PushAll(decoder, pending);
            NetLogf(NetLog::kDetail, "   ret=%ld, len=%d", state, static_cast<int>(pending.size()));
        }
        if (state == TagChunkProc::kError) {
            NetLogf(NetLog::kDetail, "push ret=-1");
            // A malformed size line gives an empty body and a result equal to the byte count of
            // the first head receive.
            return SetResult(static_cast<int>(received.size()), "", head);
        }
        if (state == TagChunkProc::kEnd) {
            NetLogf(NetLog::kDetail, "CopyTo");
        } else {
            NetLogf(NetLog::kDetail, "isChunked Not Recv All data.");
        }
        // Reached both at the last chunk and when rounds or time ran out. Either way the body is
        // the chunks completed so far.
        const std::string body = decoder.Body();
        NetLogf(NetLog::kDetail, "HttpProc end.");
        return SetResult(static_cast<int>(body.size()), body, head);
    }

    int SetResult(int result, const std::string& body, const std::string& head) {
        // Arguments 4 and 5 receive the body and the head on every path. The returned value
        // becomes the built-in's result.
        Arg(4).SetBytes(body.data(), body.size());
        Arg(5).SetBytes(head.data(), head.size());
        return result;
    }

    // Passed to the connect, the transports and ReceiveLoop, which checks through it whether the
    // line is told to stop.
    engine::TagTelBasic* instance_;
    int plainFd_ = -1;
};

// Maps the script name "Http(" to TagHttp. kRegistrar is built from this table.
const engine::BuiltinEntry kEntries[] = {
    {"Http(", &engine::MakeBuiltin<TagHttp>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
