// A remote monitoring client's cell states and the reply to its poll.
#include "monitor/remote_conn.h"

#include <unistd.h>

#include <cstring>

#include "monitor/line_monitor.h"
#include "monitor/line_record.h"

namespace monitor {
namespace {

// Casting through int16_t first gives negative values their two's-complement bits, so -1 goes out
// as 0xFF 0xFF, low byte first.
void PutInt16(std::string* out, int value) {
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(value));
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>(v >> 8));
}

// Overwrites four bytes already in the string, low byte first, so the caller must have reserved
// them; BuildReply reserves bytes 0 to 3 for this.
void PutInt32At(std::string* out, size_t at, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        (*out)[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// A text as the C string functions see it, cut to limit bytes.
std::string_view CutText(std::string_view text, size_t limit) {
    // Text past an embedded zero is dropped so that it cannot end the record early. For example,
    // "ab\0cd" with a limit of 40 yields "ab".
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    return text.substr(0, limit);
}

}  // namespace

TagRemoteConn::TagRemoteConn(int lineCount, int fd, const TagMonitor* monitor, std::string peer)
    : lineCount_(lineCount > 0 ? lineCount : 0),
      fd_(fd),
      monitor_(monitor),
      peer_(std::move(peer)),
      cells_(static_cast<size_t>(lineCount_) * kCellCount) {
    // A negative lineCount was clamped to 0, so this loop and every later one do nothing for such
    // a connection.
    for (int line = 0; line < lineCount_; ++line) {
        const ColorPair status = monitor_ != nullptr ? monitor_->StatusColorIndexes(line) : ColorPair{};
        const ColorPair user = monitor_ != nullptr ? monitor_->UserColorIndexes(line) : ColorPair{};
        for (int cell = 0; cell < kCellCount; ++cell) {
            // Cells below kStatusCellCount take the line's status colours and the rest take its
            // user colours. Each cell starts changed, so the first poll carries the whole grid.
            const ColorPair& pair = cell < kStatusCellCount ? status : user;
            cells_[static_cast<size_t>(line) * kCellCount + cell] = {
                1, static_cast<uint8_t>(pair.text), static_cast<uint8_t>(pair.background)};
        }
    }
}

TagRemoteConn::~TagRemoteConn() {
    if (fd_ >= 0) ::close(fd_);
}

void TagRemoteConn::MarkCell(int line, int cell, int textColor, int background) {
    // Out-of-range marks are ignored. A second mark before a poll replaces the colours, so only
    // the latest pair is sent.
    if (line < 0 || line >= lineCount_ || cell < 0 || cell >= kCellCount) return;
    cells_[static_cast<size_t>(line) * kCellCount + cell] = {
        1, static_cast<uint8_t>(textColor), static_cast<uint8_t>(background)};
}

void TagRemoteConn::BuildReply(std::string_view summary, std::string* reply) {
    // Six zero bytes hold the place of the length and the line count, which are filled in once the
    // size is known.
    reply->assign(6, '\0');
    // The size is checked before each cell, so the last record may pass kReplyCut by up to one
    // record.
    for (int line = 0; line < lineCount_ && reply->size() <= kReplyCut; ++line) {
        for (int cell = 0; cell < kCellCount && reply->size() <= kReplyCut; ++cell) {
            CellState& state = cells_[static_cast<size_t>(line) * kCellCount + cell];
            if (!state.changed) continue;
            state.changed = 0;
            // The text is read when the reply is built, not when the cell was marked, so the
            // client gets the present text.
            const std::string text = monitor_ != nullptr ? monitor_->CellText(line, cell) : "";
            PutInt16(reply, line);
            reply->push_back(static_cast<char>(cell));
            reply->push_back(static_cast<char>(state.textColor));
            reply->push_back(static_cast<char>(state.background));
            reply->append(CutText(text, kCellTextBytes));
            reply->push_back('\0');
        }
    }
    PutInt16(reply, -1);
    reply->push_back(static_cast<char>(255));
    reply->push_back('\0');
    reply->push_back('\0');
    reply->append(CutText(summary, kSummaryBytes - 1));
    reply->push_back('\0');
    // The length excludes its own four bytes. With no changed cells and an empty summary, the
    // reply is 6 + 2 + 1 + 2 + 1 = 12 bytes, so the length is 8.
    PutInt32At(reply, 0, static_cast<int32_t>(reply->size() - 4));
    const auto count = static_cast<uint16_t>(static_cast<int16_t>(lineCount_));
    (*reply)[4] = static_cast<char>(count & 0xFF);
    (*reply)[5] = static_cast<char>(count >> 8);
}

int TagRemoteConn::ChangedCount() const {
    int count = 0;
    for (const CellState& state : cells_)
        count += state.changed ? 1 : 0;
    return count;
}

}  // namespace monitor
