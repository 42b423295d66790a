// The ACD list's operations.
#include "coord/acd_list.h"

#include "engine/map_registry.h"

namespace coord {

// Asking for the map registry first completes its static before this list's, so it is destroyed
// after the list.
TagAcdList& TagAcdList::Process() {
    // Groups may hold maps: the registry must outlive the list.
    engine::TagMapObject::Instance();
    static TagAcdList list;
    return list;
}

// A new group starts with its tick at now; when Add reports 0, the queue's current count is
// returned instead.
int TagAcdList::Send(std::string_view group, const TagMsgFields& message, uint32_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = groups_.find(group);
    if (it == groups_.end()) {
        it = groups_.emplace(std::string(group), std::make_unique<TagAcdGroupNode>(now)).first;
    } else {
        it->second->lastTouched = now;
    }
    TagMsgList& queue = it->second->queue;
    const int length = queue.Add(message);
    return length != 0 ? length : queue.Count();
}

int TagAcdList::Num(std::string_view group) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = groups_.find(group);
    return it == groups_.end() ? 0 : it->second->queue.Count();
}

int TagAcdList::Read(int line, uint32_t now, TagMsgFields& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only groups touched strictly before now qualify; ties go to the first by name.
    uint32_t best = now;
    TagAcdGroupNode* chosen = nullptr;
    for (auto& [name, node] : groups_) {
        if (node->ownerLine != -1 && node->ownerLine != line) continue;
        if (node->lastTouched < best) {
            best = node->lastTouched;
            chosen = node.get();
        }
    }
    if (chosen == nullptr) return 0;
    // The group is claimed and its tick renewed even when Peek then finds nothing and 0 is
    // returned.
    chosen->lastTouched = now;
    chosen->ownerLine = line;
    static const engine::TagVar kNoValue;
    if (!chosen->queue.Peek(-1, kNoValue, record)) return 0;
    return record.count;
}

int TagAcdList::Recv(int line, int fieldIndex, const engine::TagVar& value, uint32_t now,
                     TagMsgFields& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Groups are tried in name order; the iterator is not used after an erase because the function
    // returns at once.
    for (auto it = groups_.begin(); it != groups_.end(); ++it) {
        TagAcdGroupNode& node = *it->second;
        if (!node.queue.PopForField(fieldIndex, value, record)) continue;
        node.lastTouched = now;
        node.ownerLine = line;
        if (node.queue.Count() == 0) groups_.erase(it);
        return record.count;
    }
    return 0;
}

int TagAcdList::Clear(int fieldIndex, const engine::TagVar& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first group with a matching message is cleared; later groups keep theirs.
    for (auto it = groups_.begin(); it != groups_.end(); ++it) {
        TagMsgList& queue = it->second->queue;
        if (queue.RemoveForField(fieldIndex, value) == 0) continue;
        if (queue.Count() == 0) groups_.erase(it);
        return 1;
    }
    return 0;
}

int TagAcdList::Write(int index, const engine::TagVar& value, int setIndex,
                      const engine::TagVar& newValue) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stops at the first group whose queue reports a change.
    for (auto& [name, node] : groups_) {
        if (node->queue.Modify(index, value, setIndex, newValue) != 0) return 1;
    }
    return 0;
}

int TagAcdList::GroupCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(groups_.size());
}

// A group of the same name is replaced; the returned reference stays valid while the group is in
// the list, and the caller fills its queue after the lock is released.
TagAcdGroupNode& TagAcdList::RestoreGroup(std::string name, uint32_t lastTouched, int ownerLine) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto node = std::make_unique<TagAcdGroupNode>(lastTouched);
    node->ownerLine = ownerLine;
    TagAcdGroupNode& ref = *node;
    groups_[std::move(name)] = std::move(node);
    return ref;
}

void TagAcdList::RemoveAllGroups() {
    std::lock_guard<std::mutex> lock(mutex_);
    groups_.clear();
}

}  // namespace coord
