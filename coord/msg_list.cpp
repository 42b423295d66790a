// TagMsgFields copies, the ordering test and the TagMsgList operations.
#include "coord/msg_list.h"

#include <atomic>
#include <iterator>

#include "base/run_cfg.h"

namespace coord {

using engine::TagVar;

namespace {

// -1: read MAX_MSG_NUM from the run configuration.
std::atomic<int> maxMsgOverride{-1};

// Only map cells are cleared, so destroying a record drops its hold on each map it carries. Values
// of other kinds are left for their own destructors.
void ReleaseValue(TagVar& cell) {
    if (cell.Type() == engine::kTypeMap) cell.SetNull();
}

}  // namespace

int MaxMsgNum() {
    // A negative override means none was set. SetMaxMsgNum clamps negatives to 0, so once set the
    // override is 0 (no limit) or positive, and only ResetMaxMsgNum returns to the configuration
    // value.
    const int limit = maxMsgOverride.load(std::memory_order_relaxed);
    return limit >= 0 ? limit : base::RunCfg().maxMsgNum;
}

void SetMaxMsgNum(int limit) {
    // -1 is reserved for "read the configuration", so a negative limit is stored as 0, which means
    // no limit.
    maxMsgOverride.store(limit < 0 ? 0 : limit, std::memory_order_relaxed);
}

void ResetMaxMsgNum() { maxMsgOverride.store(-1, std::memory_order_relaxed); }

// ---- TagMsgFields

TagMsgFields::TagMsgFields(const TagMsgFields& other)
    : count(other.count), senderLine(other.senderLine), senderServer(other.senderServer) {
    // Fields from count on are left default-constructed, so a queued copy carries only the
    // message's own fields.
    type.Assign(other.type);
    for (int i = 0; i < count; ++i)
        fields[i].Assign(other.fields[i]);
}

TagMsgFields::~TagMsgFields() {
    ReleaseValue(type);
    for (TagVar& field : fields)
        ReleaseValue(field);
}

void TagMsgFields::CopyFrom(const TagMsgFields& other) {
    // Copying onto itself would change nothing, so returning early skips every Assign.
    if (&other == this) return;
    count = other.count;
    senderLine = other.senderLine;
    senderServer = other.senderServer;
    type.Assign(other.type);
    // Only fields below the new count are overwritten, so values left above it stay in the record.
    // FieldEquals tests the index against count, so those values never match through it.
    for (int i = 0; i < count; ++i)
        fields[i].Assign(other.fields[i]);
}

bool TagMsgFields::FieldEquals(int index, const TagVar& value) const {
    return index >= 0 && index < count && engine::VarEqual(fields[index], value);
}

// ---- ordering

bool CompareByMsgFields::Before(const TagMsgFields& a, const TagMsgFields& b) const {
    // Columns are tried in priority order, and the first column whose keys differ decides. For
    // example, with columns {field 0 ascending, type descending}, two messages with field 0 = 5
    // tie, and types "x" and "y" then put "y" first.
    for (const TagOrderCol& column : columns) {
        const TagVar& ka = a.Key(column.index);
        const TagVar& kb = b.Key(column.index);
        if (engine::VarEqual(ka, kb)) continue;
        return column.descending ? engine::VarGreater(ka, kb) : engine::VarLess(ka, kb);
    }
    // When every key is equal, or there are no columns, neither message comes first, which lets
    // MergeSort keep arrival order.
    return false;
}

namespace {

// Stable merge sort that re-links the nodes: a node of the right half goes first only
// when it must come before the left one.
void MergeSort(std::list<TagMsgFields>& list, const CompareByMsgFields& order) {
    const size_t size = list.size();
    if (size < 2) return;
    std::list<TagMsgFields> left;
    std::list<TagMsgFields> right;
    // Left takes the first size / 2 nodes, so 5 messages split into 2 and 3. Splice moves the
    // nodes without copying their records.
    left.splice(left.end(), list, list.begin(), std::next(list.begin(), size / 2));
    right.splice(right.end(), list);
    MergeSort(left, order);
    MergeSort(right, order);
    while (!left.empty() && !right.empty()) {
        // A right node goes first only when it is strictly before the left one. On a tie the left
        // node, which arrived earlier, is taken; this is what makes the sort stable.
        if (order.Before(right.front(), left.front())) {
            list.splice(list.end(), right, right.begin());
        } else {
            list.splice(list.end(), left, left.begin());
        }
    }
    // One side is empty here, and the other's remainder is already sorted, so it is appended as it
    // is.
    list.splice(list.end(), left);
    list.splice(list.end(), right);
}

}  // namespace

// ---- TagMsgList

TagMsgList::~TagMsgList() = default;

int TagMsgList::Add(const TagMsgFields& message) {
    const int limit = MaxMsgNum();
    bool sort;
    int length;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The check runs before the append. With limit 3, a queue of 3 still accepts a fourth
        // message, and only a queue of 4 refuses one; a limit of 0 skips the check.
        if (limit != 0 && messages_.size() > static_cast<size_t>(limit)) return 0;
        messages_.emplace_back(message);
        length = static_cast<int>(messages_.size());
        sort = !order_.Empty();
    }
    // length was read right after the append, and the sort may reorder messages but never changes
    // their number.
    if (sort) Sort();
    return length;
}

void TagMsgList::TakeLocked(List::iterator it, TagMsgFields& record) {
    // The copy must come before erase, because erase destroys the node's record and with it the
    // maps that record holds.
    record.CopyFrom(*it);
    messages_.erase(it);
}

bool TagMsgList::PopFront(TagMsgFields& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (messages_.empty()) return false;
    TakeLocked(messages_.begin(), record);
    return true;
}

bool TagMsgList::PopForType(const TagVar& type, TagMsgFields& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if (engine::VarEqual(it->type, type)) {
            TakeLocked(it, record);
            return true;
        }
    }
    return false;
}

bool TagMsgList::PopForField(int index, const TagVar& value, TagMsgFields& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if (it->FieldEquals(index, value)) {
            TakeLocked(it, record);
            return true;
        }
    }
    return false;
}

bool TagMsgList::PopFor2Field(int index1, const TagVar& value1, bool orMatch, int index2,
                              const TagVar& value2, TagMsgFields& record) {
    // An index at or above the field count can never be below a message's count.
    if (index1 >= TagMsgFields::kMaxFields || index2 >= TagMsgFields::kMaxFields) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        // A negative index always passes this test because count is never below 0. Key then reads
        // the type for it.
        if (it->count <= index1 || it->count <= index2) continue;
        const bool equal1 = engine::VarEqual(it->Key(index1), value1);
        const bool equal2 = engine::VarEqual(it->Key(index2), value2);
        if (orMatch ? (equal1 || equal2) : (equal1 && equal2)) {
            TakeLocked(it, record);
            return true;
        }
    }
    return false;
}

TagMsgList::List::iterator TagMsgList::FindLocked(int index, const TagVar& value) {
    // -1 ignores value and answers the front message, and -2 matches the type. Any other index
    // goes through FieldEquals, which is false for a negative index, so an index below -2 finds
    // nothing.
    if (index == -1) return messages_.begin();
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if (index == -2 ? engine::VarEqual(it->type, value) : it->FieldEquals(index, value))
            return it;
    }
    return messages_.end();
}

bool TagMsgList::Peek(int index, const TagVar& value, TagMsgFields& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = FindLocked(index, value);
    if (it == messages_.end()) return false;
    record.CopyFrom(*it);
    return true;
}

int TagMsgList::Modify(int index, const TagVar& value, int setIndex, const TagVar& newValue) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = FindLocked(index, value);
    if (it == messages_.end()) return 0;
    // A setIndex at or above the message's count changes nothing, but the call still answers 1 and
    // still re-sorts.
    if (setIndex < 0) {
        it->type.Assign(newValue);
    } else if (setIndex < it->count) {
        it->fields[setIndex].Assign(newValue);
    }
    // The new key may move the message, so it is sorted within the same hold of the lock, unlike
    // Add.
    if (!order_.Empty()) SortLocked();
    return 1;
}

template <class Match>
int TagMsgList::RemoveIfLocked(Match match) {
    int removed = 0;
    // erase answers the next node, so the iterator advances by hand only when nothing was removed.
    for (auto it = messages_.begin(); it != messages_.end();) {
        if (match(*it)) {
            it = messages_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

int TagMsgList::RemoveAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    const int removed = static_cast<int>(messages_.size());
    messages_.clear();
    return removed;
}

int TagMsgList::RemoveFrom(int line) {
    std::lock_guard<std::mutex> lock(mutex_);
    return RemoveIfLocked([line](const TagMsgFields& m) {
        // senderServer 0 limits removal to messages built on this server. A line of another server
        // with the same number keeps its messages.
        return m.senderLine == line && m.senderServer == 0;
    });
}

int TagMsgList::RemoveForType(const TagVar& type) {
    std::lock_guard<std::mutex> lock(mutex_);
    return RemoveIfLocked(
        [&type](const TagMsgFields& m) { return engine::VarEqual(m.type, type); });
}

int TagMsgList::RemoveForField(int index, const TagVar& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return RemoveIfLocked(
        [index, &value](const TagMsgFields& m) { return m.FieldEquals(index, value); });
}

int TagMsgList::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(messages_.size());
}

int TagMsgList::CountForType(const TagVar& type) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const TagMsgFields& m : messages_)
        n += engine::VarEqual(m.type, type) ? 1 : 0;
    return n;
}

int TagMsgList::CountForField(int index, const TagVar& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const TagMsgFields& m : messages_)
        n += m.FieldEquals(index, value) ? 1 : 0;
    return n;
}

int TagMsgList::JoinValues(int matchIndex, const TagVar& value, int takeIndex,
                           std::string& text) {
    // text is cleared before the loop, so when nothing matches the call answers "" and 0.
    text.clear();
    int count = 0;
    std::string item;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const TagMsgFields& m : messages_) {
        bool match;
        if (matchIndex == -1) {
            match = engine::VarEqual(m.type, value);
        } else if (matchIndex >= 0 && matchIndex < m.count) {
            match = engine::VarEqual(m.fields[matchIndex], value);
        } else {
            match = true;  // no usable key: every message matches
        }
        if (!match) continue;
        item.clear();
        if (takeIndex == -1) {
            m.type.AppendText(item);
        } else if (takeIndex >= 0 && takeIndex < m.count) {
            m.fields[takeIndex].AppendText(item);
        }
        // An item that would bring text to kMaxJoined or beyond is left out but still counted, and
        // a later, shorter item may still fit. So the answer can be larger than the number of
        // items in text.
        if (text.size() + item.size() < kMaxJoined) {
            if (count > 0) text += ',';
            text += item;
        }
        ++count;
    }
    return count;
}

int TagMsgList::CountDistinct(int index, TagVar& map) {
    int marked = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const TagMsgFields& m : messages_) {
        // A field index at or above a message's count skips that message. A negative index reads
        // the type of every message.
        if (index >= 0 && index >= m.count) continue;
        const TagVar& key = m.Key(index);
        // A key that already holds an integer, from this call or an earlier one on the same map,
        // is not counted again. For example, field values 3, 3, 7 on an empty map mark 3 and 7 and
        // answer 2.
        if (map.ElementForRead(key).Type() == engine::kTypeInt) continue;
        map.Element(key).SetInt(1);
        ++marked;
    }
    return marked;
}

int TagMsgList::SetOrderBy(int index, int order) {
    // The range is checked before locking, and a bad index leaves the columns untouched.
    if (index < -1 || index >= TagMsgFields::kMaxFields) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    auto& columns = order_.columns;
    auto it = columns.begin();
    while (it != columns.end() && it->index != index)
        ++it;
    // A new column goes last, with the lowest priority, while a changed column keeps its place.
    // For example, SetOrderBy(2, 0), SetOrderBy(-1, 1), SetOrderBy(2, 1) leave [field 2
    // descending, type descending].
    if (order >= 0) {
        if (it == columns.end()) {
            columns.push_back(TagOrderCol{index, order != 0});
        } else {
            it->descending = order != 0;
        }
    } else if (it != columns.end()) {
        // Removing a column that is not there changes nothing and still answers 0.
        columns.erase(it);
    }
    return 0;
}

void TagMsgList::Sort() {
    std::lock_guard<std::mutex> lock(mutex_);
    SortLocked();
}

std::vector<TagOrderCol> TagMsgList::OrderColumns() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_.columns;
}

void TagMsgList::CopyMessages(std::vector<const TagMsgFields*>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out.clear();
    for (const TagMsgFields& m : messages_)
        out.push_back(&m);
}

void TagMsgList::Restore(std::list<TagMsgFields>& messages, std::vector<TagOrderCol> columns) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
    // splice moves the nodes, leaving the caller's list empty. The restored queue is not re-sorted
    // by the new columns.
    messages_.splice(messages_.end(), messages);
    order_.columns = std::move(columns);
}

void TagMsgList::SortLocked() {
    if (!order_.Empty()) MergeSort(messages_, order_);
}

}  // namespace coord
