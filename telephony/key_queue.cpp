// The key queue of a line (key_queue.h).
#include "telephony/key_queue.h"

namespace telephony {

// The bound is the smaller of limit and kMaxKeys, and only what fits under it is taken from the
// front of keys. For example, with limit 1024, 1020 keys waiting and "12345" appended, room is 4,
// so "1234" is appended and 4 returned. Once the queue is at or over the bound, room is 0.
size_t KeyQueue::Append(std::string_view keys, size_t limit) {
    std::lock_guard<std::mutex> lock(mu_);
    const size_t bound = limit < kMaxKeys ? limit : kMaxKeys;
    const size_t room = keys_.size() < bound ? bound - keys_.size() : 0;
    const size_t take = keys.size() < room ? keys.size() : room;
    // When nothing fits, or keys is empty, the queue is unchanged and the watcher is not told.
    if (take == 0) return 0;
    keys_.append(keys.substr(0, take));
    TellLocked({});
    return take;
}

bool KeyQueue::AppendAll(std::string_view keys, size_t limit) {
    std::lock_guard<std::mutex> lock(mu_);
    const size_t bound = limit < kMaxKeys ? limit : kMaxKeys;
    // All or nothing: a batch that would pass the bound is refused whole, so keys are never split
    // across two calls.
    if (keys_.size() + keys.size() > bound) return false;
    if (keys.empty()) return true;
    keys_.append(keys);
    TellLocked({});
    return true;
}

void KeyQueue::Replace(std::string_view keys) {
    std::lock_guard<std::mutex> lock(mu_);
    // The watcher is told even when the new keys equal the old ones.
    keys_.assign(keys.substr(0, kMaxKeys));
    TellLocked({});
}

std::string KeyQueue::TakeAll() {
    std::lock_guard<std::mutex> lock(mu_);
    return TakeLocked(keys_.size());
}

std::string KeyQueue::TakeUpTo(size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    return TakeLocked(n);
}

void KeyQueue::Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    keys_.clear();
    TellLocked({});
}

size_t KeyQueue::Length() const {
    std::lock_guard<std::mutex> lock(mu_);
    return keys_.size();
}

std::string KeyQueue::Waiting() const {
    std::lock_guard<std::mutex> lock(mu_);
    return keys_;
}

// Every take goes through here under the caller's lock. Clamping n lets TakeUpTo and TakeScanned
// ask for more than wait. A take of 0 keys changes nothing and tells no one; otherwise the watcher
// sees the remaining keys and the taken ones.
std::string KeyQueue::TakeLocked(size_t n) {
    if (n > keys_.size()) n = keys_.size();
    if (n == 0) return {};
    std::string taken = keys_.substr(0, n);
    keys_.erase(0, n);
    TellLocked(taken);
    return taken;
}

}  // namespace telephony
