// DBF tables: made here byte by byte, read, changed and appended through the
// kind-0 data set; malformed headers give a clear result.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../app/temp_dir.h"
#include "db/dbf_data.h"
#include "platform/local_time.h"

namespace {

// Writes DBF files byte by byte with MakeTable, then opens them through TagDbfData to check reads,
// in-place updates, appends and the refusal of bad headers. MakeTable lays out a 32-byte fixed
// header holding the version, three date bytes, a little-endian record count and the header and
// record lengths. After it come one 32-byte descriptor per field, a 0x0d terminator, the records
// (each led by its deletion flag and padded to the record length) and a final 0x1a. With kFields
// the header length is 32*5+1 = 161 and the record length is 1+10+8+8+1 = 28, the figures the byte
// checks use.
struct FieldLayout {
    const char* name;
    char type;
    uint8_t length;
};

// A table with the given fields and records (each record's text is the
// fields' bytes after the deletion flag).
std::string MakeTable(const std::vector<FieldLayout>& fields,
                      const std::vector<std::pair<char, std::string>>& records,
                      uint8_t version = 0x03) {
    // The 32-byte fixed header, 32 bytes per descriptor and the terminator byte: four fields give
    // 161.
    const uint16_t headerLength = static_cast<uint16_t>(32 + 32 * fields.size() + 1);
    uint16_t recordLength = 1;
    // The record length counts the deletion flag byte plus each field's length.
    for (const auto& f : fields) recordLength = static_cast<uint16_t>(recordLength + f.length);
    std::string t(32, '\0');
    t[0] = static_cast<char>(version);
    t[1] = 99;
    t[2] = 1;
    t[3] = 2;
    const uint32_t count = static_cast<uint32_t>(records.size());
    // The record count goes into bytes 4 to 7, lowest byte first.
    for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<char>(count >> (8 * i));
    t[8] = static_cast<char>(headerLength & 0xff);
    t[9] = static_cast<char>(headerLength >> 8);
    t[10] = static_cast<char>(recordLength & 0xff);
    t[11] = static_cast<char>(recordLength >> 8);
    for (const auto& f : fields) {
        std::string d(32, '\0');
        // The name fills the descriptor's first bytes, the type goes at offset 11 and the length
        // at offset 16.
        d.replace(0, std::string(f.name).size(), f.name);
        d[11] = f.type;
        d[16] = static_cast<char>(f.length);
        t += d;
    }
    t += '\x0d';
    for (const auto& [flag, bytes] : records) {
        std::string r = std::string(1, flag) + bytes;
        // A short record text is padded with spaces, so the text "alice" leaves every later field
        // blank.
        r.resize(recordLength, ' ');
        t += r;
    }
    t += '\x1a';
    return t;
}

const std::vector<FieldLayout> kFields = {
    {"NAME", 'C', 10}, {"AMOUNT", 'N', 8}, {"BORN", 'D', 8}, {"ACTIVE", 'L', 1}};

class DbfTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Under kFields, alice's bytes split into NAME "alice     ", AMOUNT "   12.50", BORN
        // "19990102" and ACTIVE "T". Bob's record is flagged '*'.
        WriteAll("t.dbf", MakeTable(kFields, {{' ', "alice        12.5019990102T"},
                                              {'*', "bob          -3.0020011231F"}}));
    }
};

TEST_F(DbfTest, ReadsRecordsAsStored) {
    db::TagDbfData t("t.dbf");
    ASSERT_EQ(t.state, 0);
    EXPECT_EQ(t.RowCount(), 2);
    EXPECT_EQ(t.FieldCount(), 4);
    std::string v;
    EXPECT_EQ(t.FieldName(2, v), 2);
    EXPECT_EQ(v, "BORN");
    // FieldIndex matches regardless of case, unlike GetFieldByName below, and an unknown name
    // gives -2.
    EXPECT_EQ(t.FieldIndex("amount"), 1);
    EXPECT_EQ(t.FieldIndex("nope"), -2);

    struct Case {
        int column;
        int row;
        int result;
        const char* text;
    } cases[] = {
        {0, 1, 0, "alice     "},  // fixed width, trailing spaces kept
        {1, 1, 1, "   12.50"},
        {2, 1, 2, "19990102"},
        {3, 1, 3, "T"},
        {0, 2, 0, "bob       "},  // a deleted record reads like the others
        {3, 2, 3, "F"},
        {0, 0, -2, ""},
        {0, 3, -2, ""},
        {4, 1, -1, ""},
        {-1, 1, -1, ""},
    };
    for (const Case& c : cases) {
        // Seeding v with junk proves that a failed read clears it and does not just leave it
        // unchanged.
        v = "junk";
        EXPECT_EQ(t.GetField(v, c.column, c.row), c.result) << c.column << "," << c.row;
        EXPECT_EQ(v, c.text) << c.column << "," << c.row;
    }
    // By name: compared exactly.
    EXPECT_EQ(t.GetFieldByName(v, "NAME", 2), 0);
    EXPECT_EQ(v, "bob       ");
    EXPECT_EQ(t.GetFieldByName(v, "name", 2), -1);
    EXPECT_EQ(v, "");
}

TEST_F(DbfTest, ZeroBytesReadAsSpaces) {
    std::string table = MakeTable(kFields, {{' ', "ab"}});
    // Offset 161 is the first record's flag and "ab" sits at 162 and 163, so offset 164 is NAME's
    // third byte. The zero placed there reads back as a space.
    table[32 * 5 + 1 + 1 + 2] = '\0';
    WriteAll("z.dbf", table);
    db::TagDbfData t("z.dbf");
    std::string v;
    ASSERT_EQ(t.GetField(v, 0, 1), 0);
    EXPECT_EQ(v, "ab        ");
}

TEST_F(DbfTest, SetsFieldsAndAppendsRecords) {
    const std::string before = ReadAll("t.dbf");
    {
        db::TagDbfData t("t.dbf");
        // Right-aligned, padded on the left; cut to the field's length.
        EXPECT_EQ(t.SetFieldByName("7", "AMOUNT", 2), 2);
        EXPECT_EQ(t.SetField("a-very-long-name", 0, 1), 1);
        // Append: the other fields come from the record last read or written.
        EXPECT_EQ(t.SetFieldByName("carol", "NAME", -1), 3);
        EXPECT_EQ(t.RowCount(), 3);
        // Row 9 lies past the count and gives -4, and row 0 gives -2. The calls refused on row 1
        // still return 1.
        EXPECT_EQ(t.SetField("x", 0, 9), -4);
        EXPECT_EQ(t.SetField(std::string(1001, 'y'), 0, 1), 1);  // too long: record unchanged
        EXPECT_EQ(t.SetFieldByName("q", "NOPE", 1), 1);            // unknown: unchanged
        EXPECT_EQ(t.SetField("q", 0, 0), -2);
    }
    db::TagDbfData t("t.dbf");
    std::string v;
    t.GetField(v, 1, 2);
    EXPECT_EQ(v, "       7");
    t.GetField(v, 0, 1);
    EXPECT_EQ(v, "a-very-lon");
    t.GetField(v, 0, 3);
    // The appended NAME is right-aligned. BORN and AMOUNT come from alice, since row 1 was the
    // last record written before the append.
    EXPECT_EQ(v, "     carol");
    t.GetField(v, 2, 3);
    EXPECT_EQ(v, "19990102");
    t.GetField(v, 1, 3);
    EXPECT_EQ(v, "   12.50");

    const std::string after = ReadAll("t.dbf");
    // The rewritten file holds 161 header bytes, three 28-byte records and the end byte. Its count
    // byte becomes 3, and its date bytes take the current year minus 1900 and the current month.
    const size_t headerLength = 32 * 5 + 1, recordLength = 28;
    ASSERT_EQ(after.size(), headerLength + 3 * recordLength + 1);
    EXPECT_EQ(after.back(), '\x1a');
    EXPECT_EQ(after[4], 3);  // the record count
    EXPECT_EQ(after[headerLength + recordLength], '*');  // the deleted flag stays
    const platform::LocalTime now = platform::LocalTimeNow();
    EXPECT_EQ(static_cast<unsigned char>(after[1]), now.year - 1900);
    EXPECT_EQ(after[2], now.month);
    // The field descriptors must be byte-for-byte the same as before the changes.
    EXPECT_EQ(after.substr(32, headerLength - 32), before.substr(32, headerLength - 32));
}

// An append after a read takes its other fields from the record read, also when
// that was another row than the one last written; its deletion flag is clear.
TEST_F(DbfTest, AppendTakesFieldsFromTheRecordLastRead) {
    db::TagDbfData t("t.dbf");
    EXPECT_EQ(t.SetField("x", 0, 1), 1);
    std::string v;
    // Reading bob's row after writing row 1 makes row 2 the source, so dave takes -3.00 and
    // 20011231.
    EXPECT_EQ(t.GetField(v, 0, 2), 0);  // bob, deleted
    EXPECT_EQ(t.SetFieldByName("dave", "NAME", -1), 3);
    t.GetField(v, 1, 3);
    EXPECT_EQ(v, "   -3.00");
    t.GetField(v, 2, 3);
    EXPECT_EQ(v, "20011231");
    t.GetField(v, 0, 3);
    EXPECT_EQ(v, "      dave");
    const size_t headerLength = 32 * 5 + 1, recordLength = 28;
    // Offset 161 + 2*28 is the third record's flag, which is blank although bob's flag is '*'.
    EXPECT_EQ(ReadAll("t.dbf")[headerLength + 2 * recordLength], ' ');
}

TEST_F(DbfTest, ExecOpensAnotherTable) {
    WriteAll("u.dbf", MakeTable({{"ID", 'N', 4}}, {{' ', "   1"}, {' ', "   2"}, {' ', "   3"}}));
    db::TagDbfData t("t.dbf");
    // Exec with a file name switches tables. A missing file gives -5 and leaves no table, so
    // RowCount reports -1 and both field calls give -1.
    EXPECT_EQ(t.Exec("u.dbf"), 0);
    EXPECT_EQ(t.RowCount(), 3);
    EXPECT_EQ(t.Exec("missing.dbf"), -5);
    EXPECT_EQ(t.RowCount(), -1);
    std::string v;
    EXPECT_EQ(t.GetField(v, 0, 1), -1);
    EXPECT_EQ(t.SetField("1", 0, 1), -1);
}

TEST_F(DbfTest, MalformedTablesAreRefused) {
    const std::string good = MakeTable(kFields, {{' ', "alice"}});
    // Each bad case changes one byte of a valid one-record table or cuts the table short.
    auto with = [&](size_t at, char value) {
        std::string t = good;
        t[at] = value;
        return t;
    };
    struct Case {
        const char* what;
        std::string bytes;
        int state;
    } cases[] = {
        {"empty file", "", -5},
        {"fixed header cut short", good.substr(0, 20), -5},
        {"version 0x30", with(0, 0x30), -7},
        {"version 0", with(0, 0), -7},
        {"descriptors cut short", good.substr(0, 32 + 40), -7},
        {"header length with no field", with(8, 33), -7},
        {"header length past the end", with(9, '\x7f'), -7},
        {"record length shorter than the fields", with(10, 5), -7},
        {"field length past the record", with(32 + 16, '\xff'), -7},
    };
    for (const Case& c : cases) {
        WriteAll("bad.dbf", c.bytes);
        db::TagDbfData t("bad.dbf");
        EXPECT_EQ(t.state, c.state) << c.what;
        std::string v;
        // A refused table must refuse reads as well.
        EXPECT_LT(t.GetField(v, 0, 1), 0) << c.what;
    }
}

TEST_F(DbfTest, RecordCountPastTheEndReadsNothing) {
    std::string t = MakeTable(kFields, {{' ', "alice"}});
    // 0x7f in the count's top byte declares a count far beyond the one stored record. The table
    // still opens, but row 50 gets -2 and only row 1 reads.
    t[4] = 100;  // says 100 records, holds one
    t[7] = '\x7f';
    WriteAll("long.dbf", t);
    db::TagDbfData table("long.dbf");
    ASSERT_EQ(table.state, 0);
    std::string v;
    EXPECT_EQ(table.GetField(v, 0, 50), -2);
    EXPECT_EQ(table.GetField(v, 0, 1), 0);
    // With a count this large an append is refused with -4.
    EXPECT_EQ(table.SetField("x", 0, -1), -4);  // no append past the largest count
}

}  // namespace
