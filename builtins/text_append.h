// TTxtAppend: the process-wide table of shared append files behind
// TextFileAppend( and TextFileClose(. Any line may append to any file by name;
// the file stays open between appends and is closed by TextFileClose( or by the
// idle sweep that follows every append (a file not written for kIdleSeconds).
//
// Names are keys byte for byte: two spellings of one path are two entries
// (each has its own stream; both append to the same file).
//
// Threads. The table's lock guards finding, opening, closing and the sweep;
// each TTxtRec's lock guards its writes, so appends from several lines to one
// file never mix within one line of output. Lock order: table, then record.
// A writer holds a shared reference to its record, so a record that the sweep
// or TextFileClose( removes while a write is under way is closed when that
// write is done.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace builtins {

// One append file.
class TTxtRec {
  public:
    explicit TTxtRec(int fd) : fd_(fd) {}
    ~TTxtRec();
    TTxtRec(const TTxtRec&) = delete;
    TTxtRec& operator=(const TTxtRec&) = delete;

    // Writes bytes under the record's lock at the end of the file opened for
    // appending, whole or not at all (so even two spellings of one path never
    // cut into each other's lines); notes the time. 0 or the write's errno.
    int Write(std::string_view bytes, int64_t now);
    int64_t LastWrite() const;

  private:
    mutable std::mutex lock_;
    int fd_;
    int64_t lastWrite_ = 0;  // seconds since 1970
};

class TTxtAppend {
  public:
    static constexpr int64_t kIdleSeconds = 601;

    // The process's table.
    static TTxtAppend& Instance();

    // Finds or opens (creating it) the file for path and writes the text with
    // the prefix of style, then sweeps idle files. 0; -1 when the file could
    // not be opened; -2 when the write failed (nothing of it is in the file).
    int Append(std::string_view path, std::string_view text, int style, int lineNo);
    // 0, or -1 when no file is open under exactly this path text.
    int Close(std::string_view path);
    // Closes every file (process exit, tests).
    void CloseAll();
    size_t OpenCount();

    // The line text for a style: prefix, text and line end.
    static std::string Compose(std::string_view text, int style, int lineNo);

  private:
    void SweepLocked(int64_t now);

    std::mutex lock_;
    std::map<std::string, std::shared_ptr<TTxtRec>, std::less<>> files_;
};

}  // namespace builtins
