// The TIFF directory walk behind FaxFilePages.
#include "media/fax_file.h"

#include <cstdint>
#include <set>

#include "platform/whole_file.h"

namespace media {
namespace {

constexpr size_t kMaxFaxFile = size_t{64} << 20;
constexpr int kMaxPages = 1000;

class TiffReader {
  public:
    // Holds a reference, so data must outlive the reader. A file starting with "MM" is read
    // big-endian, and anything else little-endian.
    explicit TiffReader(const std::string& data) : d_(data), big_(data.size() >= 2 && data[0] == 'M') {}

    bool Has(uint64_t at, uint64_t n) const { return at + n <= d_.size(); }
    // Does no bounds check; callers test Has first.
    uint32_t U16(uint64_t at) const {
        const auto b0 = Byte(at), b1 = Byte(at + 1);
        return big_ ? (b0 << 8 | b1) : (b1 << 8 | b0);
    }
    uint32_t U32(uint64_t at) const {
        return big_ ? (U16(at) << 16 | U16(at + 2)) : (U16(at + 2) << 16 | U16(at));
    }

    // The value of entry `e` (count 1); or element i of a longer array of shorts or longs.
    bool Value(uint64_t e, uint32_t i, uint32_t& v) const {
        // Takes only SHORT (3) and LONG (4) entries. Values that fit in the four bytes at e + 8
        // sit there, and otherwise those bytes hold an offset: 3 LONG strips (12 bytes) are at an
        // offset, while 2 SHORTs are inline.
        const uint32_t type = U16(e + 2), count = U32(e + 4);
        const uint32_t size = type == 3 ? 2 : type == 4 ? 4 : 0;
        if (size == 0 || i >= count) return false;
        const uint64_t base = uint64_t{size} * count <= 4 ? e + 8 : U32(e + 8);
        const uint64_t at = base + uint64_t{size} * i;
        if (!Has(at, size)) return false;
        v = size == 2 ? U16(at) : U32(at);
        return true;
    }

  private:
    uint32_t Byte(uint64_t at) const { return static_cast<unsigned char>(d_[at]); }
    const std::string& d_;
    bool big_;
};

// Whether the directory at `ifd` is a fax page; `next` the following directory.
bool FaxPage(const TiffReader& t, uint64_t ifd, uint32_t& next) {
    if (!t.Has(ifd, 2)) return false;
    const uint32_t n = t.U16(ifd);
    // The n 12-byte entries and the 4-byte next offset must all lie in the file.
    if (n == 0 || !t.Has(ifd + 2, uint64_t{n} * 12 + 4)) return false;
    // When their tags are absent, compression counts as 1 and bits as 1; a missing width stays 0
    // and fails below.
    uint32_t width = 0, compression = 1, bits = 1;
    uint64_t offsets = 0, counts = 0;
    uint32_t strips = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint64_t e = ifd + 2 + uint64_t{k} * 12;
        const uint32_t tag = t.U16(e);
        if (tag == 256 && !t.Value(e, 0, width)) return false;
        if (tag == 258 && !t.Value(e, 0, bits)) return false;
        if (tag == 259 && !t.Value(e, 0, compression)) return false;
        // Keeps the entry positions of StripOffsets and StripByteCounts. An entry is never at 0,
        // so 0 means the tag is missing, and the two counts must agree below.
        if (tag == 273) offsets = e, strips = t.U32(e + 4);
        if (tag == 279) counts = e;
    }
    if ((width != 1728 && width != 2048 && width != 2432) || bits != 1) return false;
    // 3 is T.4 and 4 is T.6.
    if (compression != 3 && compression != 4) return false;
    if (offsets == 0 || counts == 0 || t.U32(counts + 4) != strips) return false;
    for (uint32_t s = 0; s < strips; ++s) {
        uint32_t at = 0, size = 0;
        if (!t.Value(offsets, s, at) || !t.Value(counts, s, size) || !t.Has(at, size)) return false;
    }
    next = t.U32(ifd + 2 + uint64_t{n} * 12);
    return true;
}

}  // namespace

int FaxFilePages(const std::string& path) {
    std::string data;
    if (platform::ReadWholeFile(path, kMaxFaxFile, data) != 0 || data.size() < 8) return -1;
    if (!(data.compare(0, 2, "II") == 0 || data.compare(0, 2, "MM") == 0)) return -1;
    const TiffReader t(data);
    if (t.U16(2) != 42) return -1;
    // A directory visited twice would make the walk loop forever, so it marks the file as not a
    // fax file.
    std::set<uint32_t> seen;
    uint32_t ifd = t.U32(4);
    int pages = 0;
    while (ifd != 0) {
        if (pages == kMaxPages || !seen.insert(ifd).second) return -1;
        uint32_t next = 0;
        if (!FaxPage(t, ifd, next)) return -1;
        ++pages;
        ifd = next;
    }
    // A first directory offset of 0 means no pages, which is not a fax file.
    return pages > 0 ? pages : -1;
}

}  // namespace media
