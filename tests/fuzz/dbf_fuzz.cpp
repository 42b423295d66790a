// libFuzzer target of the DBF table reader and writer: any bytes as a table
// file, opened, read field by field and appended to as kind 0 does. Nothing
// may crash, read out of bounds or grow the file beyond one record.
// Build and run: see docs/databases.md.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "db/dbf_data.h"

namespace {

bool Prepare() {
    char dir[] = "/tmp/windrelle_dbf_fuzz_XXXXXX";
    if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) std::abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Prepare();
    (void)ready;
    if (std::FILE* f = std::fopen("fuzz.dbf", "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    db::TagDbfData table("fuzz.dbf");
    if (table.state != 0) return 0;
    const int rows = table.RowCount();
    const int columns = table.FieldCount();
    std::string text;
    // Rows 0 to 3 and the one past the last (a header may claim INT_MAX rows).
    for (int r = 0; r <= 3 && r - 1 <= rows; ++r) {
        for (int c = -1; c <= columns; ++c) {
            table.GetField(text, c, r);
            table.FieldName(c, text);
        }
    }
    if (columns > 0) {
        table.FieldName(0, text);
        table.GetFieldByName(text, text, 1);
        table.SetField("fuzz", 0, 1);
        table.SetField("fuzz", columns - 1, -1);
    }
    return 0;
}
