// The DTMF keys a line has received and its script has not taken yet. Every line's channel
// owns one (`TagKvCall::Keys()`); whatever brings keys in appends to it (the board's key
// polls, the operator's key box, a signalling thread), and the line's key built-ins take
// from it. The monitor only shows it: a watcher is told of every change.
//
// Threads. Every operation may be called from any thread. Each one is a single step under
// the queue's lock, so a key appended while another thread takes is either taken or still
// waiting, never lost or doubled, and keys keep the order they were appended in. The
// watcher is called under the same lock, so it sees the changes in the order they happened;
// it must not call back into the queue.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace telephony {

class KeyQueue {
  public:
    // Told of each change: the keys waiting after it, and the keys it took (empty when the
    // change appended, cleared or replaced keys).
    class Watcher {
      public:
        virtual void KeysChanged(std::string_view waiting, std::string_view taken) = 0;

      protected:
        ~Watcher() = default;
    };

    // The most keys that wait at once; what comes beyond is dropped. (A channel may keep
    // its own lower bound, as the board's 1024.)
    static constexpr size_t kMaxKeys = 4096;

    // Set before the queue is shared (or while nothing appends or takes).
    void SetWatcher(Watcher* watcher) { watcher_ = watcher; }

    // Appends as many of keys as fit under limit (and kMaxKeys); the number appended.
    size_t Append(std::string_view keys, size_t limit = kMaxKeys);
    // Appends all of keys when the queue then holds at most limit keys (and kMaxKeys);
    // otherwise appends nothing and answers false.
    bool AppendAll(std::string_view keys, size_t limit);
    // Replaces the waiting keys (cut to kMaxKeys).
    void Replace(std::string_view keys);

    // Takes every waiting key.
    std::string TakeAll();
    // Takes the first n waiting keys (all of them when fewer wait).
    std::string TakeUpTo(size_t n);
    // Takes the first scan(waiting) keys, scan deciding from the waiting keys how many; it
    // runs under the lock and must not touch the queue.
    template <class Scan>
    std::string TakeScanned(Scan&& scan) {
        std::lock_guard<std::mutex> lock(mu_);
        return TakeLocked(scan(std::string_view(keys_)));
    }
    void Clear();

    size_t Length() const;
    // A copy of the waiting keys.
    std::string Waiting() const;

  private:
    std::string TakeLocked(size_t n);
    void TellLocked(std::string_view taken) {
        if (watcher_ != nullptr) watcher_->KeysChanged(keys_, taken);
    }

    mutable std::mutex mu_;
    std::string keys_;
    Watcher* watcher_ = nullptr;
};

}  // namespace telephony
