// Bounded whole-file reading on POSIX descriptors.
#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

int ReadOpenFile(int fd, size_t maxBytes, std::string& out) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    // The size comes from fstat before reading, so the buffer is allocated once and a file over
    // maxBytes is refused without reading any of it.
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) return EFBIG;
    out.assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // End of file before the fstat size means the file shrank; the bytes read so far are kept.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return 0;
}

}  // namespace

int ReadWholeFile(const std::string& path, size_t maxBytes, std::string& out) {
    out.clear();
    // O_NONBLOCK keeps a FIFO from holding the caller at open(); it is refused afterwards.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    int rc = ReadOpenFile(fd, maxBytes, out);
    ::close(fd);
    // Leaves out empty on every failure, including a read error after some bytes had arrived.
    if (rc != 0) out.clear();
    return rc;
}

}  // namespace platform
