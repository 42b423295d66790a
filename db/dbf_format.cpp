// Parsing and filling the bytes of DBF headers and records.
#include "db/dbf_format.h"

#include <cstring>

namespace db {
namespace {

// Assembles a 32-bit little-endian number byte by byte, so the result does not depend on the
// host's byte order.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int Le16(const uint8_t* p) { return p[0] | p[1] << 8; }

}  // namespace

// The 32 bytes are checked before any read. The descriptors are left to ParseDbfFields, which
// needs the headerLength set here.
int ParseDbfFixedHeader(const uint8_t* data, size_t size, DbfHeader& out) {
    if (size < 32) return kDbfOpenFailed;
    out.version = data[0];
    if (out.version != 0x03 && out.version != 0x83) return kDbfUnsupported;
    out.recordCount = Le32(data + 4);
    out.headerLength = Le16(data + 8);
    out.recordLength = Le16(data + 10);
    return 0;
}

int ParseDbfFields(const uint8_t* data, size_t size, DbfHeader& out) {
    out.fields.clear();
    // There is one descriptor per 32 bytes after the fixed header, less the terminator byte: a
    // header length of 97 gives 96 / 32 - 1 = 2 fields.
    const int count = (out.headerLength - 1) / 32 - 1;
    if (count < 1) return kDbfUnsupported;
    if (size < 32 + static_cast<size_t>(count) * 32) return kDbfUnsupported;
    // Offset 1 leaves byte 0 of each record for the deletion flag.
    int offset = 1;
    for (int i = 0; i < count; ++i) {
        const uint8_t* d = data + 32 + static_cast<size_t>(i) * 32;
        DbfField f;
        f.name.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 11));
        f.length = d[16];
        f.offset = offset;
        offset += f.length;
        out.fields.push_back(std::move(f));
    }
    // The fields' total, flag byte included, may not exceed the stated record length, so later
    // reads and writes stay inside a record.
    if (offset > out.recordLength) return kDbfUnsupported;
    return 0;
}

std::string DbfFieldText(const DbfField& field, const uint8_t* record, size_t recordSize) {
    const size_t end = static_cast<size_t>(field.offset) + static_cast<size_t>(field.length);
    if (end > recordSize) return {};
    std::string text(reinterpret_cast<const char*>(record) + field.offset,
                     static_cast<size_t>(field.length));
    for (char& c : text) {
        if (c == 0) c = ' ';
    }
    return text;
}

void DbfPutField(const DbfField& field, std::vector<uint8_t>& record, const std::string& value) {
    const size_t length = static_cast<size_t>(field.length);
    if (static_cast<size_t>(field.offset) + length > record.size()) return;
    uint8_t* at = record.data() + field.offset;
    // Example: for a field of length 5, "42" gives "   42", and "1234567" keeps its first five
    // characters.
    const size_t n = value.size() < length ? value.size() : length;
    std::memset(at, ' ', length - n);
    std::memcpy(at + (length - n), value.data(), n);
}

}  // namespace db
