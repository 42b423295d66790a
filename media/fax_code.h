// The one-dimensional modified Huffman code of fax pages (ITU-T T.4) and the row coder.
//
// `FaxCodeTable` holds the white and black codes of the terminating run lengths 0 .. 63, the
// make-up run lengths 64 .. 1728 and the end-of-line code. It comes from the standard's
// tables built into the program, or from a "huffman.cod" file: a 2-byte count n (91), then
// n records of 38 bytes, then one record holding the end-of-line code in its white part. A
// record: a 2-byte value (the run length, not used when read), the bit counts of the white
// and the black code (2 bytes each), then 16 bytes of white code bits and 16 bytes of black
// code bits, one byte of value 0 or 1 per bit, in transmission order. Records 0 .. 63 are
// the terminating codes, record 63 + k the make-up code of 64 * k. Numbers are
// little-endian.
//
// `TagCvtFax` codes 1728-pixel rows (216 bytes, most significant bit leftmost, 1 = black)
// into bytes filled least significant bit first, each row ending with fill bits and an
// end-of-line on a byte boundary, at least 24 bytes long.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace media {

inline constexpr int kFaxRowPixels = 1728;
inline constexpr int kFaxRowBytes = kFaxRowPixels / 8;
inline constexpr int kFaxTermCodes = 64;
inline constexpr int kFaxMakeUpCodes = 27;
inline constexpr int kFaxCodeRecords = kFaxTermCodes + kFaxMakeUpCodes;  // 91
inline constexpr size_t kFaxCodeRecordBytes = 38;
inline constexpr int kFaxMaxCodeBits = 16;

// The initial end-of-line of a page (four fill bits and an end-of-line) and the end of
// page, written three times (six end-of-lines in all).
inline constexpr std::string_view kFaxInitialEol{"\x00\x80", 2};
inline constexpr std::string_view kFaxEndOfPage{"\x00\x08\x80", 3};

struct FaxCode {
    uint16_t bits = 0;  // the code, first transmitted bit in the highest of `length` bits
    uint8_t length = 0;
};

class FaxCodeTable {
  public:
    // The standard's table.
    static const FaxCodeTable& Standard();

    // Reads a "huffman.cod" file (native path). false when it is missing, short, or holds a
    // code of more than 16 bits or none at all.
    bool Load(const std::string& path);
    // The file's bytes for this table.
    std::string Serialize() const;

    // record 0 .. 63 terminating, 64 .. 90 make-up; black false = white.
    const FaxCode& Code(int record, bool black) const { return codes_[record][black ? 1 : 0]; }
    const FaxCode& Eol() const { return eol_; }

  private:
    FaxCode codes_[kFaxCodeRecords][2];
    FaxCode eol_;
};

// Codes rows with a table into a byte string; the caller takes the bytes as they grow.
class TagCvtFax {
  public:
    explicit TagCvtFax(const FaxCodeTable& table) : table_(table) {}

    // Codes one row of kFaxRowBytes bytes and appends it to Bytes().
    void CodeRow(const uint8_t* row);
    std::string& Bytes() { return out_; }

  private:
    void Put(const FaxCode& code);
    void PutRun(int run, bool black);
    void PutBit(int bit);

    const FaxCodeTable& table_;
    std::string out_;
    uint8_t acc_ = 0;    // bits of the byte being filled
    int accBits_ = 0;    // how many
    long rowBits_ = 0;   // bits of the current row so far
};

}  // namespace media
