// The receive loop, head splitting and chunk decoding of the HTTP built-ins.
#include "builtins/http_message.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "builtins/builtin_oper.h"
#include "builtins/net_sockets.h"
#include "platform/clock.h"

namespace builtins {
namespace {

constexpr size_t kReadBytes = 2047;
// Nothing ready: wait this long for data before looking at the clock and the
// line's stop requests again.
constexpr long kIdleWaitMicros = 120000;
// A chunk size line ("1a2b3c4d") is at most this long; a shorter incomplete
// one waits at the front of the buffer for the rest.
constexpr size_t kMaxSizeLine = 8;
constexpr size_t kMaxPendingSizeLine = 10;

}  // namespace

long ReceiveLoop(HttpTransport& transport, std::string& data, size_t wanted, int timeoutSeconds,
                 ReceiveMode mode, engine::TagTelBasic* instance) {
    const size_t limit = mode == ReceiveMode::kHead ? kHeadBuffer - 1 : wanted;
    const uint32_t start = platform::TickCount();
    const uint32_t limitMs = static_cast<uint32_t>(timeoutSeconds < 0 ? 0 : timeoutSeconds) * 1000u;
    const size_t before = data.size();
    char buffer[kReadBytes];
    bool failed = false;
    while (data.size() < limit) {
        if (mode == ReceiveMode::kHead && data.find(kBlankLine) != std::string::npos) break;
        if (platform::TickCount() - start > limitMs || LineStopAsked(instance)) {
            if (mode == ReceiveMode::kHead) {
                data.clear();
                return 0;
            }
            break;
        }
        const int ready = transport.Readable(kIdleWaitMicros);
        if (ready == 0) continue;
        if (ready < 0) {
            failed = true;
            break;
        }
        const long n = transport.Recv(buffer, std::min(kReadBytes, limit - data.size()));
        if (n == -2) continue;  // a TLS record not yet whole
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
        if (mode == ReceiveMode::kFirst) break;
    }
    if (failed && data.size() == before && data.empty()) return -1;
    return static_cast<long>(data.size());
}

// url -> [scheme "//"] host [":" port] [path]; the path is sent as it is, and
// a URL without a '/' after the host is sent whole as the path.
HttpUrl SplitHttpUrl(const std::string& url) {
    HttpUrl result;
    size_t hostStart = 0;
    const size_t slashes = url.find("//");
    if (slashes != std::string::npos) {
        hostStart = slashes + 2;
        result.tls = slashes == 6 && strncasecmp(url.c_str(), "https:", 6) == 0;
        if (result.tls) result.port = 443;
    }
    const size_t hostEnd = url.find_first_of(":/", hostStart);
    result.host = url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos
                                                                     : hostEnd - hostStart);
    if (hostEnd != std::string::npos && url[hostEnd] == ':')
        result.port = std::atoi(url.c_str() + hostEnd + 1);
    const size_t pathStart = url.find('/', hostStart);
    result.path = pathStart == std::string::npos ? url : url.substr(pathStart);
    return result;
}

long ContentLength(std::string_view head) {
    constexpr std::string_view kName = "Content-Length:";
    const size_t at = head.find(kName);
    if (at == std::string_view::npos) return 0;
    // atol on the text 16 bytes after the name's start: one blank is expected.
    const size_t from = at + 16;
    if (from > head.size()) return 0;
    const std::string digits(head.substr(from, 24));
    const long value = std::atol(digits.c_str());
    return value > 0 ? value : 0;
}

bool SplitHead(std::string_view received, long bodyLength, std::string* head, std::string* rest) {
    const size_t end = received.find(kBlankLine);
    if (end == std::string_view::npos) return false;
    head->assign(received.substr(0, end + kBlankLine.size()));
    std::string_view after = received.substr(end + kBlankLine.size());
    if (after.size() > static_cast<size_t>(bodyLength)) {
        const size_t second = after.find(kBlankLine);
        if (second == std::string_view::npos) return false;
        head->append(after.substr(0, second + kBlankLine.size()));
        after = after.substr(second + kBlankLine.size());
    }
    rest->assign(after);
    return true;
}

long TagChunkProc::Push(const char* bytes, size_t count) {
    size_t used = 0;
    if (!filling_) {
        const std::string_view text(bytes, count);
        const size_t eol = text.find("\r\n");
        if (eol == std::string_view::npos) return count <= kMaxPendingSizeLine ? static_cast<long>(count) : kError;
        if (eol > kMaxSizeLine) return kError;
        const std::string line(text.substr(0, eol));
        char* stop = nullptr;
        const unsigned long size = std::strtoul(line.c_str(), &stop, 16);
        if (stop == line.c_str() || line[0] == '-' || line[0] == '+' || line[0] == ' ') return kError;
        if (size == 0) return kEnd;
        if (size > MaxProducedText() || completed_ + size > MaxProducedText()) return kError;
        current_ = TagChunkRec{size + 2, {}};
        filling_ = true;
        used = eol + 2;
    }
    const size_t want = current_.size - current_.bytes.size();
    const size_t take = std::min(want, count - used);
    current_.bytes.append(bytes + used, take);
    used += take;
    if (current_.bytes.size() == current_.size) {
        completed_ += current_.size - 2;
        chunks_.push_back(std::move(current_));
        current_ = TagChunkRec{};
        filling_ = false;
    }
    return static_cast<long>(count - used);
}

std::string TagChunkProc::Body() const {
    std::string body;
    body.reserve(completed_);
    for (const TagChunkRec& chunk : chunks_)
        body.append(chunk.bytes, 0, chunk.size - 2);
    return body;
}

long PushAll(TagChunkProc& decoder, std::string_view bytes) {
    for (;;) {
        const long left = decoder.Push(bytes.data(), bytes.size());
        if (left <= 0) return left;
        if (static_cast<size_t>(left) == bytes.size()) {
            // Nothing taken: an incomplete size line waits for more bytes,
            // unless it is empty input.
            return left;
        }
        bytes.remove_prefix(bytes.size() - static_cast<size_t>(left));
    }
}

}  // namespace builtins
