// Run log: per-thread line slots, batch writing, file naming and the size
// limit. See run_log.h for the slot protocol between writers and Flush.
#include "app/run_log.h"

#include <cstring>

#include "platform/code_page.h"
#include "platform/thread_id.h"

namespace app {

size_t FormatLogStamp(char* buf, size_t size, const platform::LocalTime& t, uint32_t threadId) {
    if (size == 0) return 0;
    int n = std::snprintf(buf, size, "%d-%02d-%02d %02d:%02d:%02d.%03d 0x%x [", t.year, t.month,
                          t.day, t.hour, t.minute, t.second, t.millisecond, threadId);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

void SplitName(const std::string& name, bool fixedName, std::string* base, std::string* ext) {
    base->clear();
    ext->clear();
    if (name.empty()) return;
    if (!fixedName) {
        size_t pos = name.find_last_of("./\\");
        if (pos != std::string::npos && name[pos] == '.') {
            *base = name.substr(0, pos);
            *ext = name.substr(pos);
            return;
        }
    }
    *base = name;
}

TagWriteLog::TagWriteLog(const std::string& name, uint32_t sizeLimit, bool immediate,
                         bool fixedName, platform::LocalTimeSource clock)
    : sizeLimit_(sizeLimit),
      immediate_(immediate),
      fixedName_(fixedName),
      clock_(std::move(clock)) {
    SplitName(name, fixedName_, &base_, &ext_);
    std::lock_guard<std::mutex> lock(mu_);
    OpenFileLocked();
    WriteStraight("\nSystem Start...\n");
}

TagWriteLog::TagWriteLog(std::FILE* stream, bool utf8)
    : given_(stream), utf8_(utf8), sizeLimit_(0), immediate_(true), fixedName_(true) {
    std::lock_guard<std::mutex> lock(mu_);
    OpenFileLocked();
    WriteStraight("\nSystem Start...\n");
}

TagWriteLog::~TagWriteLog() {
    Flush();
    std::lock_guard<std::mutex> lock(mu_);
    WriteStraight("System Closed.\n");
    recs_.clear();
    CloseFileLocked();
}

platform::LocalTime TagWriteLog::Now() const {
    return clock_ ? clock_() : platform::LocalTimeNow();
}

std::string TagWriteLog::FileNameAt(const platform::LocalTime& t) const {
    if (fixedName_) return base_;
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return base_ + stamp + ext_;
}

ThreadLogRec* TagWriteLog::RecordOfThisThread(uint32_t threadId) {
    std::lock_guard<std::mutex> lock(mu_);
    std::unique_ptr<ThreadLogRec>& rec = recs_[threadId];
    if (!rec) rec = std::make_unique<ThreadLogRec>();
    return rec.get();
}

namespace {

void FillSlot(LogSlot& slot, const platform::LocalTime& t, uint32_t threadId, const char* text) {
    FormatLogStamp(slot.prefix, sizeof slot.prefix, t, threadId);
    size_t len = strnlen(text, sizeof slot.text - 1);
    std::memcpy(slot.text, text, len);
    slot.text[len] = '\0';
    slot.text[sizeof slot.text - 1] = '\0';
}

}  // namespace

int TagWriteLog::Write(const char* text) {
    if (text == nullptr) text = "";
    const uint32_t threadId = platform::CurrentThreadId();
    ThreadLogRec* rec = RecordOfThisThread(threadId);
    const platform::LocalTime now = Now();

    LogSlot* slot = &rec->slots[rec->next];
    if (slot->used.load(std::memory_order_acquire) != 0) {
        // All slots hold lines: write them out first.
        Flush();
        if (slot->used.load(std::memory_order_acquire) != 0) {
            // No file took them: the newest line replaces the oldest. Done
            // under the lock so that no Flush reads the slot meanwhile.
            std::lock_guard<std::mutex> lock(mu_);
            FillSlot(*slot, now, threadId, text);
            rec->oldest = (rec->next + 1) % ThreadLogRec::kSlots;
            slot = nullptr;
        }
    }
    if (slot != nullptr) {
        FillSlot(*slot, now, threadId, text);
        slot->used.store(1, std::memory_order_release);
    }
    rec->next = (rec->next + 1) % ThreadLogRec::kSlots;
    if (immediate_) Flush();
    return 0;
}

void TagWriteLog::SetUtf8(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    utf8_ = on;
}

int TagWriteLog::Flush() {
    std::lock_guard<std::mutex> lock(mu_);
    if (file_ == nullptr) return -1;
    int count = 0;
    for (auto& entry : recs_) {
        ThreadLogRec& rec = *entry.second;
        for (int n = 0; n < ThreadLogRec::kSlots; ++n) {
            LogSlot& slot = rec.slots[rec.oldest];
            if (slot.used.load(std::memory_order_acquire) == 0) break;
            std::fputs(slot.prefix, file_);
            if (utf8_) {
                std::fputs(platform::GbkToUtf8(slot.text).c_str(), file_);
            } else {
                std::fputs(slot.text, file_);
            }
            std::fputs("]\n", file_);
            slot.used.store(0, std::memory_order_release);
            rec.oldest = (rec.oldest + 1) % ThreadLogRec::kSlots;
            ++count;
        }
    }
    if (count == 0) return 0;
    std::fflush(file_);
    if (sizeLimit_ != 0) {
        long pos = std::ftell(file_);
        if (pos > 0 && static_cast<unsigned long>(pos) > sizeLimit_) {
            if (fixedName_) {
                std::fseek(file_, 0, SEEK_SET);
            } else if (FileNameAt(Now()) != currentName_) {
                OpenFileLocked();
            }
            // else: still the second the file was opened in; reopening would
            // truncate the same file, so keep writing until the name changes.
        }
    }
    return count;
}

bool TagWriteLog::OpenFile() {
    std::lock_guard<std::mutex> lock(mu_);
    return OpenFileLocked();
}

bool TagWriteLog::OpenFileLocked() {
    CloseFileLocked();
    if (given_ != nullptr) {
        file_ = given_;
        currentName_ = "<standard error>";
        return true;
    }
    currentName_ = FileNameAt(Now());
    if (currentName_.empty()) return false;
    FILE* f = std::fopen(currentName_.c_str(), "r+");
    bool tooBig = false;
    if (f != nullptr) {
        std::fseek(f, 0, SEEK_END);
        long end = std::ftell(f);
        tooBig = end < 0 || static_cast<unsigned long>(end) > sizeLimit_;
    }
    if (sizeLimit_ != 0 && (f == nullptr || tooBig)) {
        if (f != nullptr) std::fclose(f);
        if (fixedName_) std::rename(currentName_.c_str(), (base_ + ".bak").c_str());
        f = std::fopen(currentName_.c_str(), "w+");
    }
    file_ = f;
    return file_ != nullptr;
}

void TagWriteLog::CloseFile() {
    std::lock_guard<std::mutex> lock(mu_);
    CloseFileLocked();
}

void TagWriteLog::CloseFileLocked() {
    if (file_ != nullptr && file_ != given_) std::fclose(file_);
    file_ = nullptr;
}

std::string TagWriteLog::CurrentFileName() const {
    std::lock_guard<std::mutex> lock(mu_);
    return file_ != nullptr ? currentName_ : std::string();
}

void TagWriteLog::WriteStraight(const char* text) {
    if (file_ == nullptr) return;
    std::fputs(text, file_);
    std::fflush(file_);
}

}  // namespace app
