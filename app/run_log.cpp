// Run log: per-thread line slots, batch writing, file naming and the size
// limit. See run_log.h for the slot protocol between writers and Flush.
#include "app/run_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/thread_id.h"
#include "platform/whole_write.h"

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
    // No thread writes any more: the counts of lines still being repeated go out too.
    for (auto& entry : recs_) {
        ThreadLogRec& rec = *entry.second;
        if (rec.repeats == 0) continue;
        char folded[48];
        std::snprintf(folded, sizeof folded, "repeated %d times", rec.repeats);
        rec.repeats = 0;
        Queue(&rec, entry.first, folded);
    }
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
    // A line spinning in a loop would fill the log with one text: count it instead.
    const std::string_view cut(text, strnlen(text, sizeof(LogSlot::text) - 1));
    const uint32_t tick = platform::TickCount();
    if (!rec->last.empty() && cut == rec->last) {
        if (rec->repeats++ == 0) rec->repeatStart = tick;
        if (tick - rec->repeatStart < kFoldMs) return 0;
    }
    if (rec->repeats > 0) {
        char folded[48];
        std::snprintf(folded, sizeof folded, "repeated %d times", rec->repeats);
        rec->repeats = 0;
        Queue(rec, threadId, folded);
        if (cut == rec->last) {
            if (immediate_) Flush();
            return 0;
        }
    }
    rec->last.assign(cut);
    Queue(rec, threadId, text);
    if (immediate_) Flush();
    return 0;
}

void TagWriteLog::Queue(ThreadLogRec* rec, uint32_t threadId, const char* text) {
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
}

void TagWriteLog::SetUtf8(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    utf8_ = on;
}

int TagWriteLog::Flush() {
    std::lock_guard<std::mutex> lock(mu_);
    if (file_ == nullptr) {
        // A file that could not be opened (a full disk) is tried again, so the
        // log comes back when space does.
        if (given_ != nullptr || !OpenFileLocked()) return -1;
    }
    // The queued lines go out as one write that is whole or not at all; when
    // it fails they stay queued (the newest replacing the oldest) for the next try.
    std::string batch;
    int count = 0;
    // How many lines of each thread are in the batch: the threads may queue more meanwhile,
    // and only these may be let go.
    std::vector<int> taken;
    taken.reserve(recs_.size());
    for (auto& entry : recs_) {
        ThreadLogRec& rec = *entry.second;
        int at = rec.oldest;
        int n = 0;
        for (; n < ThreadLogRec::kSlots; ++n) {
            LogSlot& slot = rec.slots[at];
            if (slot.used.load(std::memory_order_acquire) == 0) break;
            batch += slot.prefix;
            batch += utf8_ ? platform::GbkToUtf8(slot.text) : std::string(slot.text);
            batch += "]\n";
            at = (at + 1) % ThreadLogRec::kSlots;
        }
        taken.push_back(n);
        count += n;
    }
    if (count == 0) return 0;
    if (WriteBytesLocked(batch) != 0) return -1;
    size_t index = 0;
    for (auto& entry : recs_) {
        ThreadLogRec& rec = *entry.second;
        for (int n = 0; n < taken[index]; ++n) {
            rec.slots[rec.oldest].used.store(0, std::memory_order_release);
            rec.oldest = (rec.oldest + 1) % ThreadLogRec::kSlots;
        }
        ++index;
    }
    if (sizeLimit_ != 0 && given_ == nullptr) {
        const off_t pos = ::lseek(fileno(file_), 0, SEEK_CUR);
        if (pos > 0 && static_cast<unsigned long>(pos) > sizeLimit_) {
            if (fixedName_) {
                ::lseek(fileno(file_), 0, SEEK_SET);
            } else if (FileNameAt(Now()) != currentName_) {
                OpenFileLocked();
            }
            // else: still the second the file was opened in; reopening would
            // truncate the same file, so keep writing until the name changes.
        }
    }
    return count;
}

int TagWriteLog::WriteBytesLocked(const std::string& bytes) {
    int error = 0;
    if (given_ != nullptr) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) error = EIO;
        std::fflush(file_);
        return error;
    }
    const int fd = fileno(file_);
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    error = at < 0 ? errno : platform::WriteWholeAt(fd, at, bytes);
    if (error == 0) ::lseek(fd, at + static_cast<off_t>(bytes.size()), SEEK_SET);
    if (error != lastError_) {
        lastError_ = error;
        report_ = WriteReport{currentName_, error};
    }
    return error;
}

std::optional<TagWriteLog::WriteReport> TagWriteLog::TakeWriteReport() {
    std::lock_guard<std::mutex> lock(mu_);
    std::optional<WriteReport> report;
    report.swap(report_);
    return report;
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
        // Written through the descriptor from here on (Flush): at the end.
        const off_t end = ::lseek(fileno(f), 0, SEEK_END);
        tooBig = end < 0 || static_cast<unsigned long>(end) > sizeLimit_;
    }
    if (sizeLimit_ != 0 && (f == nullptr || tooBig)) {
        if (f != nullptr) std::fclose(f);
        if (fixedName_) std::rename(currentName_.c_str(), (base_ + ".bak").c_str());
        f = std::fopen(currentName_.c_str(), "w+");
    }
    file_ = f;
    if (file_ != nullptr) PruneLocked();
    return file_ != nullptr;
}

void TagWriteLog::SetRetention(int files, int64_t bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    keepFiles_ = files > 0 ? files : 0;
    keepBytes_ = bytes > 0 ? bytes : 0;
    PruneLocked();
}

// The files of this log's time-named pattern (base, "yyyymmdd_hhmmss", extension), oldest
// first by name, which is their time order; the open file is kept whatever the limits say.
void TagWriteLog::PruneLocked() {
    if (fixedName_ || given_ != nullptr || (keepFiles_ == 0 && keepBytes_ == 0)) return;
    namespace fs = std::filesystem;
    const fs::path base(base_);
    const fs::path dir = base.has_parent_path() ? base.parent_path() : fs::path(".");
    const std::string prefix = base.filename().string();
    constexpr size_t kStampLength = 15;  // yyyymmdd_hhmmss
    struct Found {
        std::string name;
        fs::path path;
        int64_t size;
    };
    std::vector<Found> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + kStampLength + ext_.size() ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - ext_.size(), ext_.size(), ext_) != 0)
            continue;
        const std::string stamp = name.substr(prefix.size(), kStampLength);
        bool isStamp = stamp[8] == '_';
        for (size_t i = 0; i < kStampLength && isStamp; ++i)
            isStamp = i == 8 || (stamp[i] >= '0' && stamp[i] <= '9');
        if (!isStamp || !it->is_regular_file(ec)) continue;
        const auto size = it->file_size(ec);
        found.push_back({name, it->path(), ec ? 0 : static_cast<int64_t>(size)});
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.name < b.name; });
    int64_t total = 0;
    for (const Found& f : found) total += f.size;
    size_t count = found.size();
    const std::string current = fs::path(currentName_).filename().string();
    for (const Found& f : found) {
        const bool tooMany = keepFiles_ > 0 && count > static_cast<size_t>(keepFiles_);
        const bool tooBig = keepBytes_ > 0 && total > keepBytes_;
        if (!tooMany && !tooBig) break;
        if (f.name == current) continue;
        if (fs::remove(f.path, ec)) {
            --count;
            total -= f.size;
        }
    }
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
    WriteBytesLocked(text);
}

}  // namespace app
