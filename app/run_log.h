// The run log: `TagWriteLog` collects the messages of every thread in a
// per-thread record of 40 line slots (`ThreadLogRec`) and writes them to the
// run log file either at once (immediate) or in batches when Flush is called
// by the main timer. The file is named after LOG_FILE: unchanged when the name
// is fixed, else with the opening time inserted before the extension. Past
// the size limit a fixed-name file is written again from its start, and a
// time-named log moves on to a new file.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/local_time.h"

namespace app {

// Formats "%d-%02d-%02d %02d:%02d:%02d.%03d 0x%x [" into buf (always
// zero-terminated, cut to size) and returns the length written.
size_t FormatLogStamp(char* buf, size_t size, const platform::LocalTime& t, uint32_t threadId);

// One queued line. The owning thread fills prefix and text only while `used`
// is 0 and sets it to 1 last; Flush reads the line only while it is 1 and
// clears it last. The release/acquire pair on `used` publishes the text.
struct LogSlot {
    std::atomic<uint8_t> used{0};
    char prefix[45] = {};
    char text[128] = {};
};

// The line slots of one thread, created on its first message and kept until
// the logger is deleted. The slots are used as a ring so that a Flush running
// while the thread queues more lines still writes them in the thread's order:
// the queued lines always occupy the slots from `oldest` up to (not including)
// `next`, wrapping after the last slot.
struct ThreadLogRec {
    static constexpr int kSlots = 40;
    LogSlot slots[kSlots];
    int next = 0;    // slot the next line goes to; touched by the owning thread only
    int oldest = 0;  // first slot Flush looks at; guarded by the logger's lock
    // Folding of repeated lines, touched by the owning thread only (and by the
    // destructor, when no thread writes): the last text queued, how often it
    // came again since, and the tick of the first of those repeats.
    std::string last;
    int repeats = 0;
    uint32_t repeatStart = 0;
};

// Splits the configured run log name into base name and extension. With a
// fixed name the base is the whole name. Otherwise the name is searched from
// its end for '.', '\\' or '/': a '.' found first splits it, the extension
// keeping the dot; a separator found first (or nothing) leaves no extension.
void SplitName(const std::string& name, bool fixedName, std::string* base, std::string* ext);

class TagWriteLog {
  public:
    // Splits the name, opens the file and writes "\nSystem Start...\n" to it.
    // sizeLimit 0 means no limit. clock gives "now" (empty: the system clock).
    TagWriteLog(const std::string& name, uint32_t sizeLimit, bool immediate, bool fixedName,
                platform::LocalTimeSource clock = {});
    // A log on a stream the process was given (standard error), written
    // through the caller's descriptor and never closed here; utf8 converts
    // each line's GBK text to UTF-8 as it is written.
    TagWriteLog(std::FILE* stream, bool utf8);
    // Writes what is queued, then "System Closed.\n", and closes the file.
    ~TagWriteLog();

    TagWriteLog(const TagWriteLog&) = delete;
    TagWriteLog& operator=(const TagWriteLog&) = delete;

    // Queues one line for the calling thread (at most 127 bytes of text; a
    // null text counts as empty). A line equal to the thread's line before it
    // is not queued but counted: "repeated N times" follows when the thread
    // logs another line, or after kFoldMs of repeats. Always 0.
    int Write(const char* text);
    static constexpr uint32_t kFoldMs = 60000;

    // Retention of time-named logs: after opening a new file, the oldest files
    // of this log's name pattern beyond files in number or bytes in total size
    // (the new file counted) are deleted; 0 means no limit. Fixed names and
    // streams keep their one file.
    void SetRetention(int files, int64_t bytes);
    // Whether each line's GBK text is converted to UTF-8 as it is written (LOG_CHARSET).
    void SetUtf8(bool on);
    // Writes every queued line, all or none. -1 when no file is open or the
    // write failed (lines stay queued), otherwise the number of lines written.
    int Flush();
    // A change in whether writing the file works (the file, 0 or the errno),
    // taken once: the caller reports it outside every logging lock.
    struct WriteReport {
        std::string file;
        int error = 0;
    };
    std::optional<WriteReport> TakeWriteReport();
    // Opens the file for this moment; true when a file is open afterwards.
    bool OpenFile();
    void CloseFile();
    // The name of the file now open; empty when none is.
    std::string CurrentFileName() const;

    // The file name the log uses when opened at time t.
    std::string FileNameAt(const platform::LocalTime& t) const;
    const std::string& BaseName() const { return base_; }
    const std::string& Extension() const { return ext_; }

  private:
    platform::LocalTime Now() const;
    ThreadLogRec* RecordOfThisThread(uint32_t threadId);
    bool OpenFileLocked();
    void CloseFileLocked();
    void WriteStraight(const char* text);
    void Queue(ThreadLogRec* rec, uint32_t threadId, const char* text);
    void PruneLocked();
    int WriteBytesLocked(const std::string& bytes);  // 0 or an errno

    // Guards file_, currentName_, recs_ (the map, not the slots) and every
    // write to the file; held for the whole of Flush.
    mutable std::mutex mu_;
    FILE* file_ = nullptr;
    FILE* const given_ = nullptr;  // not owned
    bool utf8_ = false;  // guarded by mu_
    std::map<uint32_t, std::unique_ptr<ThreadLogRec>> recs_;
    const uint32_t sizeLimit_;
    const bool immediate_;
    const bool fixedName_;
    std::string base_;
    std::string ext_;
    std::string currentName_;
    const platform::LocalTimeSource clock_;
    int keepFiles_ = 0;      // guarded by mu_
    int64_t keepBytes_ = 0;  // guarded by mu_
    int lastError_ = 0;                   // of the last write to the file; guarded by mu_
    std::optional<WriteReport> report_;  // guarded by mu_
};

}  // namespace app
