// TTextFileSet: a line's table of open files, behind FileOpen( ... FileWrite(.
// One per line (functions and nested scripts use their line's), created on
// first use and destroyed with the line's interpreter, which closes every file
// still open.
//
// Handles count up from 0 with every successful open and are never reused
// while the table lives; FileCloseAll( empties the table and numbering goes on.
//
// Threading: the line's run thread only.
#pragma once

#include <ext/stdio_filebuf.h>

#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/tag_tel_basic.h"

namespace builtins {

// One open file: a read/write stream opened with the mode letters of FileOpen(.
// Reads go through the stream's buffer; writes go straight to the descriptor,
// whole or not at all, and the stream is set to the position after them.
class TTextFileRead {
  public:
    ~TTextFileRead();

    // The mode letters: 'r' read; 'w' write, truncating; 'a' write,
    // appending; '+' (only without 'a') read and write; 'b' binary. Text and
    // binary read and write the same bytes here: no line ends are translated.
    static bool ParseMode(std::string_view mode, std::ios_base::openmode& out);

    // Opens path (already native); false when the stream could not open.
    bool Open(const std::string& path, std::ios_base::openmode mode);
    bool CanRead() const { return (mode_ & std::ios_base::in) != 0; }
    bool CanWrite() const { return (mode_ & (std::ios_base::out | std::ios_base::app)) != 0; }

    // Up to n bytes (n <= 0: the rest of the file) appended to out; the count.
    size_t Read(int64_t n, std::string& out);
    // The next line, cut at its first CR or LF: its length, or -1 at the end,
    // for a line of kMaxLine bytes or more (the stream then stays failed) or
    // for a file not open for reading.
    int ReadLine(std::string& out);
    // Both positions to offset bytes from the start.
    void Seek(int64_t offset);
    // The read position, bytes from the start (-1 when the stream cannot tell).
    int64_t Tell();
    // 0, or the errno of a write that failed (nothing of bytes is in the file).
    // Only for a file that CanWrite.
    int Write(std::string_view bytes);
    const std::string& Path() const { return path_; }

    static constexpr size_t kMaxLine = 8192;

  private:
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
    std::iostream stream_{nullptr};
    std::ios_base::openmode mode_{};
    std::string path_;
};

class TTextFileSet final : public engine::InstanceExtension {
  public:
    // The table of the line instance belongs to.
    static TTextFileSet& Of(engine::TagTelBasic& instance);

    // The new handle, or -1 when the file cannot be opened (no entry is left
    // behind) or the mode has none of r, w, a, +.
    int Open(std::string_view path, std::string_view mode);
    void Close(int handle) { files_.erase(handle); }
    void CloseAll() { files_.clear(); }
    // The open file of handle, or null.
    TTextFileRead* Find(int handle);
    int NextHandle() const { return next_; }

  private:
    std::map<int, std::unique_ptr<TTextFileRead>> files_;
    int next_ = 0;
};

}  // namespace builtins
