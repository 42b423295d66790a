// What coordination keeps per line and per process, and how built-ins address it.
//
// Per line (the extension of the line's main instance): 65 message queues (0 .. 63 for
// the message built-ins, 64 for the replies of inter-line calls), the current message
// `curMsg` through which the line composes and receives, and the line's shared memory.
// They are made with the line's interpreter and go with it (queued messages are lost).
// Per process: 64 global message queues, 64 inter-line service queues, the global shared
// memory (coord/share_mem.h) and the ACD list (coord/acd_list.h).
//
// Threads. `curMsg` belongs to the line's own thread. The queues and the shared memory
// are used by any line's thread under their own locks; another line's are reached
// through the line directory (engine/line_directory.h), which keeps that line's
// interpreter alive meanwhile.
#pragma once

#include <array>

#include "coord/msg_list.h"
#include "coord/share_mem.h"
#include "coord/shared_coord.h"
#include "engine/line_extension.h"

namespace engine {
class TagTelBasic;
}

namespace coord {

inline constexpr int kQueueCount = 64;       // addressable queues per line and global
inline constexpr int kReplyQueue = 64;       // a line's queue for inter-line call replies
inline constexpr int kServiceCount = 64;     // inter-line service queues
inline constexpr int kBadQueue = -1;         // queue number outside 0 .. 63
inline constexpr int kLineBeyondTable = -2;  // line number at or above the line count
inline constexpr int kLineWithoutBasic = -3; // line without an interpreter

class LineCoord final : public engine::InstanceExtension {
  public:
    // Made for the line's main instance; other lines find it from then on.
    explicit LineCoord(engine::TagTelBasic& line);
    ~LineCoord() override;
    LineCoord(const LineCoord&) = delete;
    LineCoord& operator=(const LineCoord&) = delete;

    std::array<TagMsgList, kQueueCount + 1> queues;
    TagMsgFields curMsg;  // the line's own thread only
    TagShareMem shareMem;
    // The line's number once it has taken a message from a shared queue (it then holds
    // that message until it takes the next one or ends); -1 before.
    int sharedHolder = -1;

    // The line's (instance.LineInstance()'s), made on first use. On the line's own thread
    // only: other threads use WithLineCoord.
    static LineCoord& Of(engine::TagTelBasic& instance);

  private:
    const engine::TagTelBasic* line_;
};

TagMsgList& GlobalQueue(int queue);   // 0 .. 63
TagMsgList& ServiceQueue(int queue);  // 0 .. 63

// The number of lines of the running host; 0 without one.
int LineCount();

// Calls use(LineCoord&) for the main instance of line lineNo while it cannot go, and
// answers use's result; kLineBeyondTable for a number outside the table (negative ones
// included), kLineWithoutBasic for a line without an interpreter.
template <class F>
int WithLineCoord(int lineNo, F&& use);

// The queue addressing of the message built-ins: queue must be 0 .. 63 (else -1); line
// below the line count (else -2); a negative line is the global queue (a SharedQueue when
// the back-end is shared, callerLine then holding what it takes), otherwise the line's
// queue (-3 without an interpreter). Calls use(queue) and answers its result.
template <class F>
int WithQueue(int line, int queue, int callerLine, F&& use);

// ---- implementation of the templates

int WithLineCoordImpl(int lineNo, int (*use)(LineCoord&, void*), void* context);

template <class F>
int WithLineCoord(int lineNo, F&& use) {
    using Callable = std::remove_reference_t<F>;
    return WithLineCoordImpl(
        lineNo, [](LineCoord& c, void* f) -> int { return (*static_cast<Callable*>(f))(c); },
        const_cast<void*>(static_cast<const void*>(&use)));
}

template <class F>
int WithQueue(int line, int queue, int callerLine, F&& use) {
    if (queue < 0 || queue >= kQueueCount) return kBadQueue;
    if (line >= LineCount()) return kLineBeyondTable;
    if (line < 0) {
        if (SharedCoord* shared = Shared()) [[unlikely]] {
            SharedQueue q = shared->GlobalQueue(queue, callerLine);
            return use(q);
        }
        return use(GlobalQueue(queue));
    }
    return WithLineCoord(line, [&](LineCoord& c) -> int { return use(c.queues[queue]); });
}

}  // namespace coord
