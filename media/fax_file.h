// Recognising fax files: a TIFF file whose every page is a bilevel image of a fax width
// (1728, 2048 or 2432 pixels) coded with T.4 or T.6, with its strips inside the file. This
// is what a fax channel sends and what it writes when it receives.
#pragma once

#include <string>

namespace media {

// The number of pages of the fax file at the native path, or -1 when it cannot be read or
// is not a fax file. Reads at most 64 MiB and 1000 pages; never reads past the file.
int FaxFilePages(const std::string& path);

}  // namespace media
