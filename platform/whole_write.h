// Writes that leave a file with a record whole or not at all. A disk that fills
// up (or a file size limit) lets write(2) store part of a record and fail on the
// rest; written naively the stump stays in the file and, once space comes back,
// the next record runs into it. These writes put the file back as it was when
// they fail, so readers never see half a record.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Writes all of bytes at offset of fd. On failure the file is restored: what
// lay in the written range before is put back and a file that grew is cut to
// its old size. 0, or the errno of the failure. A descriptor opened with
// O_APPEND writes at its end whatever the offset: pass the file's size.
int WriteWholeAt(int fd, int64_t offset, std::string_view bytes);

// WriteWholeAt at the end of the file, for descriptors opened with O_APPEND;
// the caller serialises writers of one descriptor. 0 or an errno.
int AppendWhole(int fd, std::string_view bytes);

}  // namespace platform
