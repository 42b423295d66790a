// The DBF table layout this system reads and writes (numbers little-endian):
//
//   offset 0   version: 3 or 0x83, anything else is refused
//          1   date of last update: year - 1900, month, day
//          4   record count (4 bytes)
//          8   header length in bytes (2)
//         10   record length in bytes, the deletion flag byte included (2)
//         32   field descriptors of 32 bytes, n = (header length - 1) / 32 - 1:
//              name (11 bytes, zero-padded), type (1), 4 bytes not read,
//              length (1), 15 bytes not read
//
// Records follow the header at header length + (row - 1) x record length;
// byte 0 of a record is the deletion flag. A field's place in the record is
// computed: 1 for the first, each next one after the previous one's length.
//
// The parser works on bytes in memory and checks every length against what
// it was given, so that no file can make the reader go past its buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace db {

struct DbfField {
    std::string name;
    int offset = 0;
    int length = 0;
};

struct DbfHeader {
    uint8_t version = 0;
    uint32_t recordCount = 0;
    int headerLength = 0;
    int recordLength = 0;
    std::vector<DbfField> fields;
};

inline constexpr int kDbfOpenFailed = -5;   // no file, or no full fixed header
inline constexpr int kDbfUnsupported = -7;  // a version refused, or a short or broken field list

// Reads the fixed header (the first 32 bytes): 0, kDbfOpenFailed or kDbfUnsupported.
int ParseDbfFixedHeader(const uint8_t* data, size_t size, DbfHeader& out);
// Reads the field descriptors that follow the fixed header in data (the
// whole header): 0 or kDbfUnsupported (descriptors cut short, no field,
// fields that do not fit in the record length).
int ParseDbfFields(const uint8_t* data, size_t size, DbfHeader& out);

// A record's field as stored, zero bytes turned into spaces; empty when the
// record is shorter than the field's end.
std::string DbfFieldText(const DbfField& field, const uint8_t* record, size_t recordSize);

// Puts value into the field of record: right-aligned, space-padded on the
// left, cut to the field length when longer.
void DbfPutField(const DbfField& field, std::vector<uint8_t>& record, const std::string& value);

}  // namespace db
