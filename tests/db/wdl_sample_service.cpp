// A small database service library built from docs/wdldbapi.h, for the
// tests of kind 7: it keeps a table in memory. Statements it knows:
//   "rows N"   a result of N rows with the columns "id" and "name" ("n1" ...)
//   "broken"   fails with ret -1 (the caller reconnects and tries once more)
//   "refused"  ret 0, retCode -7 and an error text
// WdlDbOpen refuses the user "nobody".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

namespace {

struct Db {
    int rows = 0;
    int current = 1;
    bool result = false;
};

int opens = 0;

}  // namespace

extern "C" {

int WdlDbInit() { return 0; }

void* WdlDbOpen(const char*, int, const char*, const char* user, const char*) {
    if (std::strcmp(user, "nobody") == 0) return nullptr;
    ++opens;
    return new Db;
}

void WdlDbClose(void* db) { delete static_cast<Db*>(db); }

int WdlDbExec(void* handle, const char* statement, int* retCode, char* errText) {
    Db* db = static_cast<Db*>(handle);
    *retCode = 0;
    errText[0] = 0;
    db->result = false;
    if (std::strncmp(statement, "rows ", 5) == 0) {
        db->rows = std::atoi(statement + 5);
        db->current = 1;
        db->result = true;
        return db->rows;
    }
    if (std::strcmp(statement, "opens") == 0) {
        db->rows = opens;  // how many connections were made so far
        db->result = true;
        return 0;
    }
    if (std::strcmp(statement, "refused") == 0) {
        *retCode = -7;
        std::snprintf(errText, 2048, "refused by the service");
        return 0;
    }
    std::snprintf(errText, 2048, "connection broken");
    return -1;
}

int WdlDbRows(void* db) { return static_cast<Db*>(db)->result ? static_cast<Db*>(db)->rows : 0; }
int WdlDbCols(void* db) { return static_cast<Db*>(db)->result ? 2 : 0; }

int WdlDbGetColInfoByIndex(void*, int index, char* name, int* width) {
    if (index < 0 || index > 1) return -1;
    std::strcpy(name, index == 0 ? "id" : "name");
    *width = index == 0 ? 6 : 12;
    return 0;
}

int WdlDbGetColInfoByName(void*, const char* name, int* index, int* width) {
    for (int i = 0; i < 2; ++i) {
        if (strcasecmp(name, i == 0 ? "id" : "name") == 0) {
            *index = i;
            *width = i == 0 ? 6 : 12;
            return 0;
        }
    }
    return -1;
}

int WdlDbGotoRec(void* handle, int row) {
    Db* db = static_cast<Db*>(handle);
    if (row < 1 || row > db->rows) return -1;
    db->current = row;
    return 0;
}

int WdlDbGetValByIndex(void* handle, int index, char* value, int size) {
    Db* db = static_cast<Db*>(handle);
    if (index < 0 || index > 1) return -1;
    std::snprintf(value, static_cast<size_t>(size), index == 0 ? "%d" : "n%d", db->current);
    return 0;
}

int WdlDbGetValByName(void* handle, const char* name, char* value, int size) {
    int index = 0, width = 0;
    if (WdlDbGetColInfoByName(handle, name, &index, &width) < 0) return -1;
    return WdlDbGetValByIndex(handle, index, value, size);
}

int WdlDbNext(void* handle) {
    Db* db = static_cast<Db*>(handle);
    return db->current < db->rows ? ++db->current : -1;
}

}  // extern "C"
