// Messages between lines and the locked queue that carries them.
//
// `TagMsgFields` is one message: a type, the number of the line that built it and up to
// 20 field values. `TagMsgList` is a queue of messages with its own lock: plain FIFO
// until order columns are set (`SetOrderBy`), after which every `Add` and `Modify`
// re-sorts it with a stable merge sort, so messages of equal keys keep arrival order.
// The same queue is the building block of the lines' and the global message queues, the
// ACD groups, and the service and reply queues of inter-line calls.
//
// Keys: the key of a message for an index is its type when the index is negative (-1)
// and field `index` otherwise. "Equal" and the ordering are the script's own comparison
// rules (engine/tag_var.h).
//
// Threads. Every operation holds the queue's lock for its whole run, and none takes a
// second queue's lock. `Add` sorts in a second hold of the lock, after the append, so
// another thread may take the new message before the queue is sorted. The record an
// operation copies into (a line's current message) belongs to the calling line's thread.
// Values that hold maps keep their reference counts (copies acquire, removal releases).
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tag_var.h"

namespace coord {

// The limit of every queue: a queue holding more than this many messages refuses a new
// one (so it can hold limit + 1); 0 means no limit. Read from the run configuration's
// MAX_MSG_NUM unless a value was set here (tests, the shell at start).
int MaxMsgNum();
void SetMaxMsgNum(int limit);
// Back to reading the run configuration.
void ResetMaxMsgNum();

struct TagMsgFields {
    static constexpr int kMaxFields = 20;

    int count = 0;       // how many of the fields belong to the message, 0 .. kMaxFields
    int senderLine = 0;  // the line that built it
    // The server of that line: 0 this one; above 0 one of the other servers sharing the
    // queues (coord/shared_coord.h names them). Copied with the message, never shown.
    int senderServer = 0;
    engine::TagVar type;
    std::array<engine::TagVar, kMaxFields> fields;

    TagMsgFields() = default;
    // A new record: count, sender, type and fields 0 .. count - 1; the rest stay empty.
    TagMsgFields(const TagMsgFields& other);
    TagMsgFields& operator=(const TagMsgFields&) = delete;
    // Releases the maps its values hold.
    ~TagMsgFields();

    // Copies into an existing record: count, sender, type and fields 0 .. count - 1;
    // fields from count on keep what they held.
    void CopyFrom(const TagMsgFields& other);
    // The key for index: the type for a negative index, else the field (index must be
    // below kMaxFields).
    const engine::TagVar& Key(int index) const { return index < 0 ? type : fields[index]; }
    // Whether 0 <= index < count and field index equals value.
    bool FieldEquals(int index, const engine::TagVar& value) const;
};

// One order column: field index (-1 the type, 0 .. 19 a field) and direction.
struct TagOrderCol {
    int index = -1;
    bool descending = false;
};

// The ordering of a queue: the order columns in priority order (order of first
// addition). Before(a, b) is true exactly when a must come before b.
class CompareByMsgFields {
  public:
    std::vector<TagOrderCol> columns;

    bool Empty() const { return columns.empty(); }
    bool Before(const TagMsgFields& a, const TagMsgFields& b) const;
};

class TagMsgList {
  public:
    TagMsgList() = default;
    ~TagMsgList();
    TagMsgList(const TagMsgList&) = delete;
    TagMsgList& operator=(const TagMsgList&) = delete;

    // Appends a copy; the new number of messages, or 0 when the queue is full.
    int Add(const TagMsgFields& message);
    // Copy the front message (or the first matching one) into record and remove it;
    // false when there is none.
    bool PopFront(TagMsgFields& record);
    bool PopForType(const engine::TagVar& type, TagMsgFields& record);
    bool PopForField(int index, const engine::TagVar& value, TagMsgFields& record);
    // Two keys (a negative index is the type); a message whose count is not above either
    // index never matches; with orMatch one equal key suffices, else both must be equal.
    bool PopFor2Field(int index1, const engine::TagVar& value1, bool orMatch, int index2,
                      const engine::TagVar& value2, TagMsgFields& record);
    // Copies without removing: index -1 the front message, -2 the first of type value,
    // any other index the first whose field index equals value.
    bool Peek(int index, const engine::TagVar& value, TagMsgFields& record);
    // Finds a message as Peek does and sets its type (setIndex negative) or field
    // setIndex (when below its count); 1 when one was found, else 0.
    int Modify(int index, const engine::TagVar& value, int setIndex,
               const engine::TagVar& newValue);
    // The number of messages removed.
    int RemoveAll();
    // The messages sent by line of this server.
    int RemoveFrom(int line);
    int RemoveForType(const engine::TagVar& type);
    int RemoveForField(int index, const engine::TagVar& value);
    int Count();
    int CountForType(const engine::TagVar& type);
    int CountForField(int index, const engine::TagVar& value);
    // Joins the text forms of the takeIndex keys of the matching messages with ",",
    // up to kMaxJoined bytes; answers the number of matching messages.
    static constexpr size_t kMaxJoined = 2047;
    int JoinValues(int matchIndex, const engine::TagVar& value, int takeIndex, std::string& text);
    // Marks every key not yet holding an integer in map with 1; answers how many it
    // marked.
    int CountDistinct(int index, engine::TagVar& map);
    // Adds, changes (order >= 0: descending when order != 0) or removes (order < 0) the
    // column for index; -1 for an index outside -1 .. 19, else 0. Does not sort.
    int SetOrderBy(int index, int order);
    // Re-sorts the whole queue by its order columns.
    void Sort();

    // The whole queue at once, for a back-end that keeps its queues elsewhere: a copy of
    // every message front to back and of the order columns, and the replacement of both.
    std::vector<TagOrderCol> OrderColumns();
    void CopyMessages(std::vector<const TagMsgFields*>& out);  // valid until the next change
    void Restore(std::list<TagMsgFields>& messages, std::vector<TagOrderCol> columns);

  private:
    using List = std::list<TagMsgFields>;

    // The first message matching as Peek does, or end().
    List::iterator FindLocked(int index, const engine::TagVar& value);
    void TakeLocked(List::iterator it, TagMsgFields& record);
    template <class Match>
    int RemoveIfLocked(Match match);
    void SortLocked();

    std::mutex mutex_;
    List messages_;  // front = next to be received
    CompareByMsgFields order_;
};

}  // namespace coord
