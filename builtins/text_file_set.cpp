// The line's file table and its open files.
#include "builtins/text_file_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/line_extension.h"
#include "platform/native_path.h"
#include "platform/whole_write.h"

namespace builtins {

// Letters add their flags in any order and unknown letters are skipped, so "rb" gives in|binary. A
// mode of only 'b' or unknown letters returns false. Because '+' adds nothing when an 'a' is
// present, "a+" opens for appending only and CanRead is false for it.
bool TTextFileRead::ParseMode(std::string_view mode, std::ios_base::openmode& out) {
    std::ios_base::openmode m{};
    bool any = false;
    const bool append = mode.find('a') != std::string_view::npos;
    for (char c : mode) {
        switch (c) {
        case 'r':
            m |= std::ios_base::in;
            any = true;
            break;
        case 'w':
            m |= std::ios_base::out | std::ios_base::trunc;
            any = true;
            break;
        case 'a':
            m |= std::ios_base::out | std::ios_base::app;
            any = true;
            break;
        case '+':
            if (!append) m |= std::ios_base::in | std::ios_base::out;
            any = true;
            break;
        case 'b':
            m |= std::ios_base::binary;
            break;
        default:
            break;
        }
    }
    out = m;
    return any;
}

namespace {

// open(2) flags for a stream mode, as the C library's fopen modes map them;
// -1 for a combination no stream opens (write and append, truncate without write).
int OpenFlags(std::ios_base::openmode mode) {
    using std::ios_base;
    // Binary and ate are dropped before matching, so "rb" maps like "r". A mix such as "wa"
    // (out|trunc|app) matches no case and gives -1.
    const ios_base::openmode m = mode & ~ios_base::binary & ~ios_base::ate;
    if (m == ios_base::in) return O_RDONLY;
    if (m == ios_base::out || m == (ios_base::out | ios_base::trunc))
        return O_WRONLY | O_CREAT | O_TRUNC;
    if (m == ios_base::app || m == (ios_base::out | ios_base::app))
        return O_WRONLY | O_CREAT | O_APPEND;
    if (m == (ios_base::in | ios_base::out)) return O_RDWR;
    if (m == (ios_base::in | ios_base::out | ios_base::trunc)) return O_RDWR | O_CREAT | O_TRUNC;
    if (m == (ios_base::in | ios_base::app) || m == (ios_base::in | ios_base::out | ios_base::app))
        return O_RDWR | O_CREAT | O_APPEND;
    return -1;
}

}  // namespace

TTextFileRead::~TTextFileRead() {
    // The stream lets go of the buffer before the buffer is freed.
    stream_.rdbuf(nullptr);
    buffer_.reset();  // closes the descriptor
}

bool TTextFileRead::Open(const std::string& path, std::ios_base::openmode mode) {
    mode_ = mode;
    path_ = path;
    const int flags = OpenFlags(mode);
    if (flags < 0) return false;
    // O_CLOEXEC keeps the descriptor out of programs started by exec. The 0666 permissions apply
    // only when the file is created, minus the process umask.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, mode);
    // If the buffer did not open, Open returns false and the descriptor is closed.
    if (!buffer_->is_open()) {
        buffer_.reset();
        ::close(fd);
        return false;
    }
    stream_.rdbuf(buffer_.get());
    return true;
}

size_t TTextFileRead::Read(int64_t n, std::string& out) {
    if (!CanRead()) return 0;
    // Clearing a leftover end state lets a file that was read to its end once be read again after
    // writes or seeks.
    stream_.clear(stream_.rdstate() & ~std::ios_base::eofbit);
    char buffer[1024];
    size_t total = 0;
    for (;;) {
        size_t want = sizeof buffer;
        // With n > 0, each pass asks for at most what is still owed. For example, n = 2500 reads
        // 1024, 1024 and then 452 bytes, and the next pass has a want of 0.
        if (n > 0) want = static_cast<size_t>(std::min<int64_t>(n - static_cast<int64_t>(total),
                                                                 static_cast<int64_t>(want)));
        if (want == 0) break;
        stream_.read(buffer, static_cast<std::streamsize>(want));
        const auto got = static_cast<size_t>(stream_.gcount());
        // A read that gets nothing ends the loop, whether at end of file or on an error.
        if (got == 0) break;
        out.append(buffer, got);
        total += got;
    }
    // A read that reached the end leaves the stream usable for writes and seeks.
    if (stream_.eof()) stream_.clear();
    return total;
}

int TTextFileRead::ReadLine(std::string& out) {
    if (!CanRead()) return -1;
    char buffer[kMaxLine];
    // getline fails when kMaxLine - 1 bytes fill the buffer with no newline, and also at the end
    // of the file with nothing read.
    stream_.getline(buffer, sizeof buffer);
    if (stream_.fail()) return -1;
    // Cutting at the first CR drops the CR that a CRLF line keeps after getline.
    const size_t length = std::strcspn(buffer, "\r\n");
    out.assign(buffer, length);
    return static_cast<int>(length);
}

void TTextFileRead::Seek(int64_t offset) {
    // Seeking is how a script starts over after reading to the end: the end
    // state goes, the failed state of an over-long line too.
    stream_.clear();
    stream_.seekg(offset, std::ios_base::beg);
    // Both positions move because one stream serves reads and writes.
    stream_.seekp(offset, std::ios_base::beg);
}

int64_t TTextFileRead::Tell() {
    // tellg gives -1 while the stream is in a failed state.
    return static_cast<int64_t>(stream_.tellg());
}

int TTextFileRead::Write(std::string_view bytes) {
    if (stream_.eof()) stream_.clear();
    const int fd = buffer_->fd();
    // The stream's position, read buffer allowed for; an appending file writes at its end.
    int64_t at = static_cast<int64_t>(
        buffer_->pubseekoff(0, std::ios_base::cur, std::ios_base::in | std::ios_base::out));
    struct stat now{};
    // An appending file, or one whose position is unknown, is written at its current size as fstat
    // reports it.
    if ((mode_ & std::ios_base::app) != 0 || at < 0) {
        if (::fstat(fd, &now) != 0) return errno;
        at = now.st_size;
    }
    const int error = platform::WriteWholeAt(fd, at, bytes);
    const int64_t after = error == 0 ? at + static_cast<int64_t>(bytes.size()) : at;
    // Seeking after the write places the next read and write just past the new bytes. A failed
    // write leaves the position where it was.
    buffer_->pubseekoff(after, std::ios_base::beg, std::ios_base::in | std::ios_base::out);
    return error;
}

TTextFileSet& TTextFileSet::Of(engine::TagTelBasic& instance) {
    return engine::LineExtension<TTextFileSet>(instance);
}

int TTextFileSet::Open(std::string_view path, std::string_view mode) {
    std::ios_base::openmode m;
    // A mode with no r, w, a or + fails before anything is allocated.
    if (!TTextFileRead::ParseMode(mode, m)) return -1;
    auto file = std::make_unique<TTextFileRead>();
    if (!file->Open(platform::NativePath(path), m)) return -1;
    // A handle is taken only after a successful open, so failed opens use no numbers. The first
    // handle is 0.
    const int handle = next_++;
    files_.emplace(handle, std::move(file));
    return handle;
}

TTextFileRead* TTextFileSet::Find(int handle) {
    auto found = files_.find(handle);
    return found == files_.end() ? nullptr : found->second.get();
}

}  // namespace builtins
