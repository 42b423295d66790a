// One remote monitoring client (`TagRemoteConn`) and the reply it gets to a
// poll. A connection keeps, for every cell of every line, whether the client
// has not yet seen its present text, and the colours to send with it.
//
// Reply layout (little-endian, no padding):
//   int32 bytes that follow, int16 line count,
//   cell records: int16 line, uint8 cell, uint8 text colour, uint8 background,
//                 the cell text cut to 40 bytes and zero-terminated,
//   end record:   int16 -1, 255, 0, 0, the summary text zero-terminated.
// Cells go in ascending line and cell order; a reply stops taking cells once
// it has passed kReplyCut bytes, and the cells left keep their changed marks.
//
// Threads: the cell states are guarded by the owning server's lock (the lines
// mark changes through it; the serving thread builds replies under it). The
// socket and the alive flag belong to the serving thread, except that the
// listener may clear alive to have the connection dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

class TagMonitor;

inline constexpr size_t kReplyCut = 24999;
inline constexpr size_t kCellTextBytes = 40;
inline constexpr size_t kSummaryBytes = 512;
// The largest reply: cells up to the cut, one last record of 46 bytes, the end
// record head and the longest summary with its zero.
inline constexpr size_t kMaxReply = kReplyCut + 46 + 5 + kSummaryBytes;

class TagRemoteConn {
  public:
    // fd is owned (closed by the destructor). Every cell starts changed, with
    // the line's present colour indexes from monitor.
    TagRemoteConn(int lineCount, int fd, const TagMonitor* monitor, std::string peer);
    ~TagRemoteConn();
    TagRemoteConn(const TagRemoteConn&) = delete;
    TagRemoteConn& operator=(const TagRemoteConn&) = delete;

    int Fd() const { return fd_; }
    int LineCount() const { return lineCount_; }
    const std::string& Peer() const { return peer_; }
    bool Alive() const { return alive_.load(std::memory_order_relaxed); }
    void SetAlive(bool alive) { alive_.store(alive, std::memory_order_relaxed); }

    // Marks a cell changed with its colours; the caller holds the server's lock.
    void MarkCell(int line, int cell, int textColor, int background);
    // Builds the reply to a poll into *reply and clears the changed marks of
    // the cells it carries; the caller holds the server's lock.
    void BuildReply(std::string_view summary, std::string* reply);
    // The number of cells still marked changed (tests).
    int ChangedCount() const;

  private:
    struct CellState {
        uint8_t changed;
        uint8_t textColor;
        uint8_t background;
    };

    const int lineCount_;
    const int fd_;
    const TagMonitor* monitor_;
    std::atomic<bool> alive_{true};
    const std::string peer_;
    std::vector<CellState> cells_;  // lineCount_ * 8
};

}  // namespace monitor
