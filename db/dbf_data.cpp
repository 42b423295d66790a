// Kind 0: DBF tables.
#include "db/dbf_data.h"

#include <climits>
#include <string_view>

#include "engine/write_failures.h"

#include "platform/local_time.h"
#include "platform/native_path.h"
#include "platform/whole_write.h"

namespace db {

// state holds Open's result: 0, kDbfOpenFailed or a header parse code.
TagDbfData::TagDbfData(const std::string& path) {
    kind = 0;
    state = Open(path);
}

TagDbfData::~TagDbfData() { Close(); }

void TagDbfData::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    header_ = DbfHeader();
    record_.clear();
}

int TagDbfData::Open(const std::string& path) {
    Close();
    path_ = path;
    file_ = std::fopen(platform::NativePath(path).c_str(), "r+b");
    // Opened for reading and writing, so a missing or read-only file fails here.
    if (file_ == nullptr) return kDbfOpenFailed;
    uint8_t fixed[32];
    if (std::fread(fixed, 1, sizeof fixed, file_) != sizeof fixed) {
        Close();
        return kDbfOpenFailed;
    }
    if (const int rc = ParseDbfFixedHeader(fixed, sizeof fixed, header_); rc != 0) {
        Close();
        return rc;
    }
    // The whole header is read again from offset 0, at least 32 bytes; a short file hands fewer
    // bytes (got) to the field parser.
    std::vector<uint8_t> whole(static_cast<size_t>(header_.headerLength > 32 ? header_.headerLength : 32));
    std::fseek(file_, 0, SEEK_SET);
    const size_t got = std::fread(whole.data(), 1, whole.size(), file_);
    if (const int rc = ParseDbfFields(whole.data(), got, header_); rc != 0) {
        Close();
        return rc;
    }
    // A blank record: what an append writes when nothing was read before.
    record_.assign(static_cast<size_t>(header_.recordLength), ' ');
    return 0;
}

int TagDbfData::Exec(const std::string& path) {
    // Exec reopens the table at a new path, and state follows its result.
    state = Open(path);
    return state;
}

int TagDbfData::ReadCount() {
    if (file_ == nullptr) return -1;
    uint8_t fixed[32];
    std::fflush(file_);
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fread(fixed, 1, sizeof fixed, file_) != sizeof fixed)
        return -2;
    // The count is reread from the file on each call, so records appended by other writers are
    // seen; the field layout from Open is kept.
    DbfHeader now;
    if (ParseDbfFixedHeader(fixed, sizeof fixed, now) != 0) return -2;
    header_.recordCount = now.recordCount;
    return 0;
}

// Whether the file holds every record the header counts: an append to a
// table whose count runs past its end would write far beyond it.
bool TagDbfData::CountFitsFile() {
    // With headerLength 65, recordLength 10 and 3 records, 95 bytes are needed; a 96-byte file
    // with its end byte passes, a 90-byte one does not.
    if (header_.recordCount >= INT_MAX || std::fseek(file_, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file_);
    const long needed = static_cast<long>(header_.headerLength) +
                        static_cast<long>(header_.recordCount) * header_.recordLength;
    return size >= needed;
}

int TagDbfData::RowCount() {
    if (const int rc = ReadCount(); rc < 0) return rc;
    // Counts past INT_MAX are reported as INT_MAX.
    return header_.recordCount > INT_MAX ? INT_MAX : static_cast<int>(header_.recordCount);
}

int TagDbfData::FieldCount() { return static_cast<int>(header_.fields.size()); }

int TagDbfData::FieldName(int column, std::string& out) {
    out.clear();
    if (file_ == nullptr) return -1;
    if (column < 0 || column >= FieldCount()) return -2;
    out = header_.fields[column].name;
    return column;
}

int TagDbfData::FieldIndex(std::string_view name) {
    if (file_ == nullptr) return -1;
    for (size_t i = 0; i < header_.fields.size(); ++i) {
        // Case is ignored here, unlike GetFieldByName and SetFieldByName, which compare names
        // exactly.
        if (SameNameNoCase(header_.fields[i].name, name)) return static_cast<int>(i);
    }
    return -2;
}

bool TagDbfData::ReadRecord(int row, std::vector<uint8_t>& out) {
    out.assign(static_cast<size_t>(header_.recordLength), 0);
    // Rows are numbered from 1: with headerLength 65 and recordLength 10, row 3 starts at 65 + 2 *
    // 10 = 85.
    const long at = static_cast<long>(header_.headerLength) +
                    static_cast<long>(row - 1) * static_cast<long>(header_.recordLength);
    return std::fseek(file_, at, SEEK_SET) == 0 &&
           std::fread(out.data(), 1, out.size(), file_) == out.size();
}

int TagDbfData::GetField(std::string& out, int column, int row) {
    out.clear();
    if (file_ == nullptr || column < 0 || column >= FieldCount()) return -1;
    if (ReadCount() < 0) return -1;
    // The count is reread first, so a row appended since the last call can be read.
    if (row < 1 || static_cast<uint32_t>(row) > header_.recordCount) return -2;
    std::vector<uint8_t> record;
    if (!ReadRecord(row, record)) return -2;
    out = DbfFieldText(header_.fields[column], record.data(), record.size());
    record_ = std::move(record);  // an append takes its other fields from it
    CutFieldText(out);
    return column;
}

// The name is compared exactly, with case.
int TagDbfData::GetFieldByName(std::string& out, std::string_view name, int row) {
    out.clear();
    for (size_t i = 0; i < header_.fields.size(); ++i) {
        if (header_.fields[i].name == name) return GetField(out, static_cast<int>(i), row);
    }
    return -1;
}

int TagDbfData::SetFieldByName(const std::string& value, std::string_view name, int row) {
    for (size_t i = 0; i < header_.fields.size(); ++i) {
        if (header_.fields[i].name == name) return Store(value, static_cast<int>(i), row);
    }
    return Store(value, -1, row);
}

int TagDbfData::SetField(const std::string& value, int column, int row) {
    return Store(value, column, row);
}

// column -1 (an unknown name) or a value over 1000 bytes leave the record
// buffer as it is; it is written all the same.
int TagDbfData::Store(const std::string& value, int column, int row) {
    if (file_ == nullptr) return -1;
    if (ReadCount() < 0) return -2;
    // A row past the end gives -4 before the test for row 0 or below -1 gives -2; row -1 means
    // append.
    if (row > 0 && static_cast<uint32_t>(row) > header_.recordCount) return -4;
    if (row == 0 || row < -1) return -2;
    if (row == -1 && !CountFitsFile()) return -4;
    // An overwrite first reads the row's current bytes, so only the chosen field changes; an
    // append writes record_ as the last GetField, Store or Open left it.
    if (row > 0 && !ReadRecord(row, record_)) return -2;
    if (column >= 0 && column < FieldCount() && value.size() <= 1000)
        DbfPutField(header_.fields[column], record_, value);

    uint32_t count = header_.recordCount;
    const bool append = row == -1;
    // With 5 records, an append writes record 6 at headerLength + 5 * recordLength; an overwrite
    // of row 2 keeps the count at 5.
    const uint32_t written = append ? count + 1 : static_cast<uint32_t>(row);
    const int64_t at = static_cast<int64_t>(header_.headerLength) +
                       static_cast<int64_t>(written - 1) * static_cast<int64_t>(header_.recordLength);
    const int fd = fileno(file_);
    // The record and, for an append, the end-of-file byte in one write that
    // is whole or not at all: a full disk leaves the table as it was.
    std::string bytes(record_.begin(), record_.end());
    if (append) {
        if (!bytes.empty()) bytes[0] = ' ';  // a new record is not deleted, whatever it copies
        bytes.push_back(0x1A);
    }
    const int error = platform::WriteWholeAt(fd, at, bytes);
    // The outcome of the write is reported for the table's path whether it failed or not.
    engine::NoteFileWrite(path_, error);
    if (error != 0) return -3;
    if (append) count = written;
    const platform::LocalTime now = platform::LocalTimeNow();
    // Bytes 0 to 7 of the header: version, year since 1900, month, day, then the count in four
    // little-endian bytes, so 300 gives 0x2C, 0x01, 0, 0.
    const uint8_t head[8] = {header_.version,
                             static_cast<uint8_t>(now.year - 1900),
                             static_cast<uint8_t>(now.month),
                             static_cast<uint8_t>(now.day),
                             static_cast<uint8_t>(count),
                             static_cast<uint8_t>(count >> 8),
                             static_cast<uint8_t>(count >> 16),
                             static_cast<uint8_t>(count >> 24)};
    // The header goes after the record, so a failed record write leaves the stored count
    // unchanged.
    if (platform::WriteWholeAt(fd, 0, std::string_view(reinterpret_cast<const char*>(head), sizeof head)) != 0)
        return -3;
    // header_ takes the new count only after both writes succeed.
    header_.recordCount = count;
    // Returns the number of the row written, clamped to INT_MAX.
    return written > INT_MAX ? INT_MAX : static_cast<int>(written);
}

}  // namespace db
