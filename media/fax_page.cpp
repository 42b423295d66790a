// Fax fonts, drawing text lines into pixel rows, and the TIFF and raw fax file layouts.
#include "media/fax_page.h"

#include <algorithm>
#include <cstring>

#include "platform/native_path.h"
#include "platform/whole_file.h"

namespace media {
namespace {

// Coded bytes are written out in pieces of this size as they accumulate.
constexpr size_t kWritePiece = 160;

void Put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// TIFF field types.
constexpr unsigned kShort = 3, kLong = 4, kRational = 5;

void Entry(std::string& out, unsigned tag, unsigned type, uint32_t count, uint32_t value) {
    Put16(out, tag);
    Put16(out, type);
    Put32(out, count);
    Put32(out, value);  // a short sits in the low half, little-endian: left-justified
}

// The first 238 bytes of a TIFF fax file of `rows` rows and `imageBytes` coded bytes.
std::string TiffHeader(uint32_t rows, uint32_t imageBytes) {
    std::string h = "II";
    Put16(h, 42);
    Put32(h, 24);  // the directory
    Put32(h, 204), Put32(h, 1);  // X resolution at 8
    Put32(h, 196), Put32(h, 1);  // Y resolution at 16
    Put16(h, 16);
    Entry(h, 254, kLong, 1, 2);            // NewSubfileType: a page of a document
    Entry(h, 256, kLong, 1, kFaxRowPixels);  // ImageWidth
    Entry(h, 257, kLong, 1, rows);         // ImageLength
    Entry(h, 258, kShort, 1, 1);           // BitsPerSample
    Entry(h, 259, kShort, 1, 3);           // Compression: T.4
    Entry(h, 262, kShort, 1, 0);           // PhotometricInterpretation: white is zero
    Entry(h, 266, kShort, 1, 2);           // FillOrder: least significant bit first
    Entry(h, 273, kLong, 1, kFaxTiffImageOffset);  // StripOffsets
    Entry(h, 277, kShort, 1, 1);           // SamplesPerPixel
    Entry(h, 278, kLong, 1, rows);         // RowsPerStrip
    Entry(h, 279, kLong, 1, imageBytes);   // StripByteCounts
    Entry(h, 282, kRational, 1, 8);        // XResolution
    Entry(h, 283, kRational, 1, 16);       // YResolution
    Entry(h, 292, kLong, 1, 4);            // T4Options: fill bits before end-of-line
    Entry(h, 296, kShort, 1, 2);           // ResolutionUnit: inch
    Entry(h, 297, kShort, 2, 1);           // PageNumber 1, 0
    Put32(h, 0);  // no further directory
    Put32(h, 204), Put32(h, 1);
    Put32(h, 196), Put32(h, 1);
    return h;
}

std::string RawHeader(uint32_t imageBytes) {
    std::string h = "BIT  FAX";
    h.push_back(48);
    h.push_back(1);
    h.append(6, '\0');
    Put32(h, 0);
    Put32(h, imageBytes);
    Put32(h, kFaxRawImageOffset);
    Put32(h, 0);
    h.resize(kFaxRawImageOffset, '\0');
    return h;
}

// Reads a font file of the resource directory into the buffer; its size, 0 when missing.
size_t LoadFont(const std::string& path, std::vector<uint8_t>& buffer) {
    std::string data;
    const size_t room = kFaxFontBuffer - buffer.size();
    if (platform::ReadWholeFile(platform::NativePath(path), room, data) != 0) return 0;
    buffer.insert(buffer.end(), data.begin(), data.end());
    return data.size();
}

}  // namespace

// --- Fonts ---

FaxFonts::LoadResult FaxFonts::Load(const std::string& dir) {
    buffer_.clear();
    buffer_.reserve(kFaxFontBuffer);
    if (LoadFont(dir + "asc16", buffer_) == 0) return kNoAsc16;
    buffer_.resize(std::max(buffer_.size(), kAsc16Bytes), 0);
    hzk16At_ = buffer_.size();
    hzk16Bytes_ = LoadFont(dir + "hzk16", buffer_);
    if (hzk16Bytes_ == 0) return kNoHzk16;
    hzk16fAt_ = buffer_.size();
    hzk16fBytes_ = LoadFont(dir + "hzk16f", buffer_);
    return kLoaded;
}

const uint8_t* FaxFonts::Single(uint8_t code) const {
    return buffer_.data() + static_cast<size_t>(code) * 16;
}

const uint8_t* FaxFonts::Double(uint8_t lead, uint8_t trail, bool traditional) const {
    if (lead < 0xA1 || trail < 0xA1 || lead == 0xFF || trail == 0xFF) return nullptr;
    const size_t at = (static_cast<size_t>(lead - 0xA1) * 94 + (trail - 0xA1)) * kHzk16Glyph;
    if (traditional && hzk16fBytes_ > 0) {
        return at + kHzk16Glyph <= hzk16fBytes_ ? buffer_.data() + hzk16fAt_ + at : nullptr;
    }
    return at + kHzk16Glyph <= hzk16Bytes_ ? buffer_.data() + hzk16At_ + at : nullptr;
}

// --- Drawing ---

namespace {

// Draws `widthBytes` bytes of one glyph row at pixel x, each bit two pixels wide.
void DrawGlyphRow(const uint8_t* bits, int widthBytes, int x, uint8_t* row) {
    for (int b = 0; b < widthBytes * 8; ++b) {
        if (((bits[b / 8] >> (7 - b % 8)) & 1) == 0) continue;
        for (int p = x + 2 * b; p < x + 2 * b + 2; ++p) row[p / 8] = static_cast<uint8_t>(row[p / 8] | (0x80 >> (p % 8)));
    }
}

}  // namespace

void DrawMem(std::string_view line, const FaxFonts& fonts, bool traditional, uint8_t* rows) {
    std::memset(rows, 0, static_cast<size_t>(kFaxGlyphRows) * kFaxRowBytes);
    int x = kFaxLeftMargin;
    for (size_t i = 0; i < line.size();) {
        const auto c = static_cast<uint8_t>(line[i]);
        const auto next = i + 1 < line.size() ? static_cast<uint8_t>(line[i + 1]) : 0;
        if (c > 0xA0 && next >= 0x40 && next != 0x7F && next != 0xFF) {
            const uint8_t* glyph = next > 0xA0 ? fonts.Double(c, next, traditional) : nullptr;
            if (x + 32 > kFaxRowPixels) break;
            if (glyph != nullptr) {
                for (int r = 0; r < kFaxGlyphRows; ++r) DrawGlyphRow(glyph + 2 * r, 2, x, rows + r * kFaxRowBytes);
            }
            x += 32;
            i += 2;
            continue;
        }
        if (x + 16 > kFaxRowPixels) break;
        const uint8_t* glyph = fonts.Single(c);
        for (int r = 0; r < kFaxGlyphRows; ++r) DrawGlyphRow(glyph + r, 1, x, rows + r * kFaxRowBytes);
        x += 16;
        ++i;
    }
}

// --- Files ---

FaxPageFile::~FaxPageFile() {
    if (file_ != nullptr) std::fclose(file_);
}

bool FaxPageFile::Create(const std::string& path) {
    file_ = std::fopen(platform::NativePath(path).c_str(), "wb");
    if (file_ == nullptr) return false;
    std::string start = tiff_ ? TiffHeader(0, 0).substr(0, 24) : std::string();
    start.resize(tiff_ ? kFaxTiffImageOffset : kFaxRawImageOffset, '\0');
    start.append(kFaxInitialEol);
    failed_ = std::fwrite(start.data(), 1, start.size(), file_) != start.size();
    return true;
}

void FaxPageFile::Flush(size_t atLeast) {
    std::string& bytes = coder_.Bytes();
    if (bytes.size() < atLeast || bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
    bytes.clear();
}

void FaxPageFile::AddRow(const uint8_t* row) {
    if (file_ == nullptr) return;
    coder_.CodeRow(row);
    ++rows_;
    Flush(kWritePiece);
}

bool FaxPageFile::Finish() {
    if (file_ == nullptr) return false;
    for (int i = 0; i < 3; ++i) coder_.Bytes().append(kFaxEndOfPage);
    Flush(0);
    const long length = std::ftell(file_);
    const long imageAt = tiff_ ? kFaxTiffImageOffset : kFaxRawImageOffset;
    const auto imageBytes = static_cast<uint32_t>(length > imageAt ? length - imageAt : 0);
    const std::string header =
        tiff_ ? TiffHeader(static_cast<uint32_t>(rows_), imageBytes) : RawHeader(imageBytes);
    if (length < 0 || std::fseek(file_, 0, SEEK_SET) != 0 ||
        std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
        failed_ = true;
    }
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

}  // namespace media
