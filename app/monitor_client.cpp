// The text client of the remote monitoring protocol.
#include "app/monitor_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "platform/code_page.h"

namespace app {
namespace {

constexpr size_t kRequestBytes = 5;
// Each line owns this many cells; cell c of line n sits at grid index n * 8 + c.
constexpr int kCells = 8;
// No reply is longer than about 25.6 KB; anything far beyond is not this protocol.
constexpr int32_t kMaxReplyBytes = 1 << 20;
// Bounds each wait for more reply bytes, not the whole reply: a slow server that keeps sending can
// take longer than this in total.
constexpr int kReplyTimeoutMs = 10000;

int16_t Int16At(std::string_view bytes, size_t at) {
    // Little-endian and signed: bytes 0x02 0x01 give 258, and 0xFF 0xFF give -1, the line number
    // of the end record.
    return static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// A zero-terminated text from at; false when it has no zero.
bool TextAt(std::string_view bytes, size_t* at, std::string* text) {
    const size_t zero = bytes.find('\0', *at);
    if (zero == std::string_view::npos) return false;
    // On success *at moves just past the zero, to the first byte of the next record.
    text->assign(bytes.substr(*at, zero - *at));
    *at = zero + 1;
    return true;
}

bool ParseInt(const std::string& text, int* value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

int Connect(const MonitorClientOptions& options, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(options.port);
    if (::getaddrinfo(options.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        *error = "cannot resolve " + options.host;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        *error = "cannot connect to " + options.host + ":" + port + ": " + std::strerror(errno);
        ::close(fd);
        ::freeaddrinfo(found);
        return -1;
    }
    ::freeaddrinfo(found);
    // A socket that could not be created is reported here, after the address list is freed; fd is
    // then negative and returned as the failure.
    if (fd < 0) *error = "no socket";
    return fd;
}

// Reads exactly count bytes, each wait bounded; false on close, error or time-out.
bool ReadExactly(int fd, char* data, size_t count) {
    size_t got = 0;
    while (got < count) {
        pollfd p{fd, POLLIN, 0};
        // poll returns 0 on time-out and -1 on error; both end the read, as does recv returning 0
        // when the peer closes.
        if (::poll(&p, 1, kReplyTimeoutMs) <= 0) return false;
        const ssize_t n = ::recv(fd, data + got, count - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool Poll(int fd, MonitorReply* reply, std::string* error) {
    const char request[kRequestBytes] = {'p', 'o', 'l', 'l', '\0'};
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that
    // would end the process; a short send counts as failure too.
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
        *error = "the server closed the connection";
        return false;
    }
    char head[4];
    if (!ReadExactly(fd, head, sizeof head)) {
        *error = "no reply (the server closed the connection or did not answer)";
        return false;
    }
    // The length is little-endian; a header with its top bit set gives a negative value, which the
    // check below refuses together with tiny and oversized lengths before anything is allocated.
    const int32_t length = static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint8_t>(head[0])) |
        static_cast<uint32_t>(static_cast<uint8_t>(head[1])) << 8 |
        static_cast<uint32_t>(static_cast<uint8_t>(head[2])) << 16 |
        static_cast<uint32_t>(static_cast<uint8_t>(head[3])) << 24);
    if (length < 7 || length > kMaxReplyBytes) {
        *error = "not a monitoring reply (length " + std::to_string(length) + ")";
        return false;
    }
    std::string body(static_cast<size_t>(length), '\0');
    if (!ReadExactly(fd, body.data(), body.size())) {
        *error = "reply cut short";
        return false;
    }
    if (!ParseMonitorReply(body, reply)) {
        *error = "malformed reply";
        return false;
    }
    return true;
}

// Terminal columns of a UTF-8 text: wide (CJK) characters take two.
size_t Columns(std::string_view utf8) {
    // Counts by the UTF-8 lead byte only: one- and two-byte sequences take one column, three- and
    // four-byte ones two, so an accented Latin letter is 1 and a CJK character is 2.
    size_t columns = 0;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        columns += len >= 3 ? 2 : 1;
        i += len;
    }
    return columns;
}

void PrintCell(std::FILE* out, const MonitorCell& cell) {
    std::fprintf(out, "line %d cell %d colours %d/%d: %s\n", cell.line, cell.cell, cell.textColor,
                 cell.background, platform::GbkToUtf8(cell.text).c_str());
}

}  // namespace

bool ParseMonitorReply(std::string_view body, MonitorReply* reply) {
    if (body.size() < 2) return false;
    reply->lineCount = Int16At(body, 0);
    // Cells are cleared first so a reply object can be reused; after a failure it holds whatever
    // was read up to that point.
    reply->cells.clear();
    size_t at = 2;
    for (;;) {
        // Each record is five header bytes (two for the line, then cell, text colour and
        // background) followed by a zero-terminated text; the body begins with the two-byte line
        // count.
        if (at + 5 > body.size()) return false;
        MonitorCell cell;
        cell.line = Int16At(body, at);
        cell.cell = static_cast<uint8_t>(body[at + 2]);
        cell.textColor = static_cast<uint8_t>(body[at + 3]);
        cell.background = static_cast<uint8_t>(body[at + 4]);
        at += 5;
        if (!TextAt(body, &at, &cell.text)) return false;
        // Line -1 with cell 255 ends the body: its text becomes the summary instead of a cell.
        if (cell.line == -1 && cell.cell == 255) {
            reply->summary = cell.text;
            return at == body.size();
        }
        reply->cells.push_back(std::move(cell));
    }
}

bool ParseMonitorArguments(const std::vector<std::string>& words, MonitorClientOptions* options,
                           std::string* error) {
    bool haveTarget = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--once") {
            options->once = true;
        } else if (w == "--lines") {
            options->lines = true;
        } else if (w == "--count" || w == "--interval") {
            int value = 0;
            // Both options take the next word; 0 is accepted, and for --count it means no limit.
            if (i + 1 >= words.size() || !ParseInt(words[i + 1], &value) || value < 0) {
                *error = w + " needs a non-negative number";
                return false;
            }
            ++i;
            (w == "--count" ? options->count : options->intervalMs) = value;
        } else if (!w.empty() && w[0] == '-') {
            *error = "unknown option '" + w + "'";
            return false;
        } else if (!haveTarget) {
            // The last colon splits host from port: "db1:7000" sets both, while ":7000" and "7000"
            // keep the default host and set only the port.
            const size_t colon = w.rfind(':');
            const std::string port = colon == std::string::npos ? w : w.substr(colon + 1);
            if (colon != std::string::npos && colon > 0) options->host = w.substr(0, colon);
            if (!ParseInt(port, &options->port) || options->port <= 0 || options->port > 65535) {
                *error = "bad port in '" + w + "'";
                return false;
            }
            haveTarget = true;
        } else {
            *error = "more than one address given";
            return false;
        }
    }
    if (!haveTarget) {
        *error = "monitor needs [HOST:]PORT";
        return false;
    }
    return true;
}

std::string FormatLineTable(int lineCount, const std::vector<std::string>& cells) {
    static const char* kHeads[] = {"LINE", "NAME", "STATUS", "SCRIPT", "STATEMENT",
                                   "KEYS", "USER", "TALK"};
    constexpr size_t kColumns = 8;
    std::vector<std::vector<std::string>> rows;
    rows.emplace_back(std::begin(kHeads), std::end(kHeads));
    for (int line = 0; line < lineCount; ++line) {
        auto text = [&](int cell) {
            // Cells past the end of the grid read as empty text, so a short grid still gives one
            // row per line.
            const size_t index = static_cast<size_t>(line) * kCells + static_cast<size_t>(cell);
            return index < cells.size() ? platform::GbkToUtf8(cells[index]) : std::string();
        };
        std::string name = text(0);
        const std::string prefix = std::to_string(line) + " : ";
        if (name.starts_with(prefix)) name.erase(0, prefix.size());
        std::string status = text(2);
        std::string talk;
        // A status that starts with either prefix and has more text after it is split: the prefix
        // stays as STATUS and the rest, less leading spaces, goes to TALK.
        for (const char* connected : {"连通", "Conn"}) {
            const std::string utf8 = platform::GbkToUtf8(connected);
            if (status.starts_with(utf8) && status.size() > utf8.size()) {
                talk = status.substr(utf8.size());
                talk.erase(0, talk.find_first_not_of(' '));
                status = utf8;
            }
        }
        std::string user = text(5);
        // Cells 6 and 7 are appended to cell 5 with " | " between non-empty parts, so "", "a", "b"
        // gives "a | b".
        for (int cell = 6; cell < kCells; ++cell) {
            const std::string more = text(cell);
            if (!more.empty()) user += (user.empty() ? "" : " | ") + more;
        }
        // Columns follow display order, not cell order: SCRIPT is cell 1, KEYS cell 3, STATEMENT
        // cell 4.
        rows.push_back({std::to_string(line), name, status, text(1), text(4), text(3), user, talk});
    }
    std::vector<size_t> widths(kColumns, 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < kColumns; ++c)
            widths[c] = std::max(widths[c], Columns(row[c]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < kColumns; ++c) {
            line += row[c];
            // Every column but the last is padded to its widest entry plus two spaces: with LINE
            // at width 4, the entry "12" gets 4 spaces.
            if (c + 1 < kColumns) line.append(widths[c] - Columns(row[c]) + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

int RunMonitorClient(const MonitorClientOptions& options, std::FILE* out, std::FILE* err) {
    std::string error;
    const int fd = Connect(options, &error);
    if (fd < 0) {
        std::fprintf(err, "windrelle monitor: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::string> grid;
    std::vector<bool> seen;
    size_t seenCount = 0;
    int lineCount = 0;
    int status = 0;
    for (int polls = 1;; ++polls) {
        MonitorReply reply;
        if (!Poll(fd, &reply, &error)) {
            std::fprintf(err, "windrelle monitor: %s\n", error.c_str());
            status = 1;
            break;
        }
        // A changed, positive line count rebuilds the grid and forgets every seen cell; a count of
        // 0 keeps the previous grid.
        if (reply.lineCount != lineCount && reply.lineCount > 0) {
            lineCount = reply.lineCount;
            grid.assign(static_cast<size_t>(lineCount) * kCells, "");
            seen.assign(grid.size(), false);
            seenCount = 0;
        }
        for (const MonitorCell& cell : reply.cells) {
            // Cells outside the grid are skipped, so until a positive line count arrives every
            // cell is ignored.
            if (cell.line < 0 || cell.line >= lineCount || cell.cell >= kCells) continue;
            const size_t index = static_cast<size_t>(cell.line) * kCells + cell.cell;
            grid[index] = cell.text;
            if (!seen[index]) {
                seen[index] = true;
                ++seenCount;
            }
        }
        // In --lines mode --once, --count and the interval are not consulted: polls follow without
        // sleeping until every cell has been seen or a reply brings no cells, then the table is
        // printed.
        if (options.lines) {
            // The first reply lists every cell of a small system; a large one
            // sends the rest in the following replies.
            if (seenCount == grid.size() || reply.cells.empty()) {
                std::fputs(FormatLineTable(lineCount, grid).c_str(), out);
                std::fprintf(out, "%s\n", platform::GbkToUtf8(reply.summary).c_str());
                break;
            }
            continue;
        }
        for (const MonitorCell& cell : reply.cells)
            PrintCell(out, cell);
        std::fprintf(out, "summary: %s\n", platform::GbkToUtf8(reply.summary).c_str());
        std::fflush(out);
        // With --count 3 the loop ends after the third printed reply; --once ends after the first.
        if (options.once || (options.count > 0 && polls >= options.count)) break;
        ::usleep(static_cast<useconds_t>(options.intervalMs) * 1000);
    }
    ::close(fd);
    // 1 when a poll failed, even if earlier replies were already printed.
    return status;
}

}  // namespace app
