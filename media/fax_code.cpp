// The T.4 modified Huffman code table, its "huffman.cod" file form, and the row coder.
#include "media/fax_code.h"

#include <cstdio>

#include "platform/native_path.h"
#include "platform/whole_file.h"

namespace media {
namespace {

// The terminating codes of run lengths 0 .. 63 and the make-up codes of 64 .. 1728, as the
// bits are sent.
const char* const kWhite[kFaxCodeRecords] = {
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111",
    "10011", "10100", "00111", "01000", "001000", "000011", "110100", "110101",
    "101010", "101011", "0100111", "0001100", "0001000", "0010111", "0000011", "0000100",
    "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
    // make-up 64, 128, ... 1728
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101",
    "01101000", "01100111", "011001100", "011001101", "011010010", "011010011", "011010100",
    "011010101", "011010110", "011010111", "011011000", "011011001", "011011010", "011011011",
    "010011000", "010011001", "010011010", "011000", "010011011",
};

// The black codes, indexed like kWhite: entries 0 .. 63 for runs 0 .. 63, entry 63 + k for the
// make-up run 64 * k, so entry 90 is 1728.
const char* const kBlack[kFaxCodeRecords] = {
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011",
    "000101", "000100", "0000100", "0000101", "0000111", "00000100", "00000111", "000011000",
    "0000010111", "0000011000", "0000001000", "00001100111", "00001101000", "00001101100",
    "00000110111", "00000101000", "00000010111", "00000011000", "000011001010", "000011001011",
    "000011001100", "000011001101", "000001101000", "000001101001", "000001101010", "000001101011",
    "000011010010", "000011010011", "000011010100", "000011010101", "000011010110", "000011010111",
    "000001101100", "000001101101", "000011011010", "000011011011", "000001010100", "000001010101",
    "000001010110", "000001010111", "000001100100", "000001100101", "000001010010", "000001010011",
    "000000100100", "000000110111", "000000111000", "000000100111", "000000101000", "000001011000",
    "000001011001", "000000101011", "000000101100", "000001011010", "000001100110", "000001100111",
    // make-up 64, 128, ... 1728
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100",
    "000000110101", "0000001101100", "0000001101101", "0000001001010", "0000001001011",
    "0000001001100", "0000001001101", "0000001110010", "0000001110011", "0000001110100",
    "0000001110101", "0000001110110", "0000001110111", "0000001010010", "0000001010011",
    "0000001010100", "0000001010101", "0000001011010", "0000001011011", "0000001100100",
    "0000001100101",
};

// Twelve bits long. CodeRow fills each row to 4 bits past a byte boundary and relies on this
// length to end the row on a boundary.
const char kEol[] = "000000000001";

// Turns text of '0' and '1' into a code, with the first character in the highest bit: "0111" gives
// bits 7, length 4.
FaxCode FromText(const char* bits) {
    FaxCode c;
    for (const char* p = bits; *p != '\0'; ++p) {
        c.bits = static_cast<uint16_t>((c.bits << 1) | (*p == '1' ? 1 : 0));
        ++c.length;
    }
    return c;
}

int Get16(const std::string& data, size_t at) {
    return static_cast<unsigned char>(data[at]) | (static_cast<unsigned char>(data[at + 1]) << 8);
}

void Put16(std::string& out, int v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Reads `length` one-byte bits at `at`; false for a length beyond 16 or 0.
bool ReadCode(const std::string& data, size_t at, int length, FaxCode& code) {
    if (length <= 0 || length > kFaxMaxCodeBits) return false;
    code = FaxCode{};
    for (int i = 0; i < length; ++i) {
        // Each byte that is not 0 is a 1 bit, and the first byte ends up highest, as in FromText.
        code.bits = static_cast<uint16_t>((code.bits << 1) | (data[at + static_cast<size_t>(i)] != 0 ? 1 : 0));
    }
    code.length = static_cast<uint8_t>(length);
    return true;
}

// Always writes 16 bytes: the code's bits in transmission order, then zeros. Length 4 with bits
// 0111 gives 00 01 01 01 and twelve zero bytes.
void WriteCode(std::string& out, const FaxCode& code) {
    for (int i = 0; i < kFaxMaxCodeBits; ++i) {
        const bool set = i < code.length && ((code.bits >> (code.length - 1 - i)) & 1) != 0;
        out.push_back(set ? '\x01' : '\x00');
    }
}

}  // namespace

// Built on the first call and kept for the program's life, so references to it stay valid.
const FaxCodeTable& FaxCodeTable::Standard() {
    static const FaxCodeTable table = [] {
        FaxCodeTable t;
        for (int i = 0; i < kFaxCodeRecords; ++i) {
            t.codes_[i][0] = FromText(kWhite[i]);
            t.codes_[i][1] = FromText(kBlack[i]);
        }
        t.eol_ = FromText(kEol);
        return t;
    }();
    return table;
}

bool FaxCodeTable::Load(const std::string& path) {
    std::string data;
    constexpr size_t kMaxFile = 64 * 1024;
    if (platform::ReadWholeFile(platform::NativePath(path), kMaxFile, data) != 0) return false;
    if (data.size() < 2) return false;
    const int count = Get16(data, 0);
    // The count must be at least 91, and the file must hold that many records plus the end-of-line
    // record; with 91 that is 2 + 92 * 38 = 3498 bytes. Records past the 91st are skipped, and
    // only the end-of-line record after them is read.
    if (count < kFaxCodeRecords || data.size() < 2 + (static_cast<size_t>(count) + 1) * kFaxCodeRecordBytes) {
        return false;
    }
    // Filled in a copy that is assigned only at the end, so a file that fails part way leaves this
    // table as it was.
    FaxCodeTable t;
    for (int i = 0; i < kFaxCodeRecords; ++i) {
        // A record holds its value at +0, the white and black bit counts at +2 and +4, the white
        // bits at +6 and the black bits at +22.
        const size_t at = 2 + static_cast<size_t>(i) * kFaxCodeRecordBytes;
        if (!ReadCode(data, at + 6, Get16(data, at + 2), t.codes_[i][0]) ||
            !ReadCode(data, at + 22, Get16(data, at + 4), t.codes_[i][1])) {
            return false;
        }
    }
    const size_t eolAt = 2 + static_cast<size_t>(count) * kFaxCodeRecordBytes;
    if (!ReadCode(data, eolAt + 6, Get16(data, eolAt + 2), t.eol_)) return false;
    *this = t;
    return true;
}

std::string FaxCodeTable::Serialize() const {
    std::string out;
    Put16(out, kFaxCodeRecords);
    auto record = [&out](int value, const FaxCode& white, const FaxCode& black) {
        Put16(out, value);
        Put16(out, white.length);
        Put16(out, black.length);
        WriteCode(out, white);
        WriteCode(out, black);
    };
    for (int i = 0; i < kFaxCodeRecords; ++i) {
        // The values run 0 .. 63, then 64, 128, ... up to (90 - 63) * 64 = 1728; Load skips them.
        record(i < kFaxTermCodes ? i : (i - kFaxTermCodes + 1) * 64, codes_[i][0], codes_[i][1]);
    }
    // The end-of-line record comes right after the 91 records, so Load can read this output back.
    record(0, eol_, eol_);
    return out;
}

// --- Row coder ---

void TagCvtFax::PutBit(int bit) {
    // Bits fill each byte from the least significant bit, so the first bit sent in a byte is bit
    // 0. rowBits_ counts every bit of the row, fill included.
    if (bit != 0) acc_ = static_cast<uint8_t>(acc_ | (1u << accBits_));
    ++rowBits_;
    if (++accBits_ == 8) {
        out_.push_back(static_cast<char>(acc_));
        acc_ = 0;
        accBits_ = 0;
    }
}

void TagCvtFax::Put(const FaxCode& code) {
    for (int i = code.length - 1; i >= 0; --i) PutBit((code.bits >> i) & 1);
}

void TagCvtFax::PutRun(int run, bool black) {
    if (run >= 64) {
        // A run of 64 or more sends the make-up code for its multiple of 64, then always a
        // terminating code, even for 0. A run of 200 gives record 66 (192) then record 8; a run of
        // 1728 gives record 90 then record 0.
        Put(table_.Code(kFaxTermCodes + run / 64 - 1, black));
        run %= 64;
    }
    Put(table_.Code(run, black));
}

void TagCvtFax::CodeRow(const uint8_t* row) {
    rowBits_ = 0;
    bool black = false;
    int run = 0;
    // A row starts with a white run, so a row whose first pixel is black sends a white run of 0
    // first.
    for (int x = 0; x < kFaxRowPixels; ++x) {
        const bool pixel = ((row[x / 8] >> (7 - x % 8)) & 1) != 0;
        if (pixel != black) {
            PutRun(run, black);
            black = pixel;
            run = 0;
        }
        ++run;
    }
    PutRun(run, black);
    // Fill so that the end-of-line ends on a byte boundary, and the row is at least 180
    // bits before it.
    while (rowBits_ % 8 != 4) PutBit(0);
    // Adding whole bytes keeps the remainder at 4. Since 180 % 8 is 4, the shortest row is 180
    // bits, and 192 bits (24 bytes) with the 12-bit end-of-line.
    while (rowBits_ < 180) {
        for (int i = 0; i < 8; ++i) PutBit(0);
    }
    Put(table_.Eol());
    while (accBits_ != 0) PutBit(0);  // a table whose end-of-line is not 12 bits long
}

}  // namespace media
