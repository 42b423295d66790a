/* The database service library that database kind 7 loads at run time.
 *
 * A library for this system exports these functions with C linkage (plain
 * names; "_NAME@8" is accepted too). The system loads the file named by the
 * run key DB_SERVICE_LIBRARY (default "libwdldbapi.so") once, calls
 * WdlDbInit, and then serves every kind-7 handle through the others. Texts
 * are zero-terminated GBK bytes. A handle is used by one thread at a time.
 */
#ifndef WDLDBAPI_H
#define WDLDBAPI_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the library is ready. */
int WdlDbInit(void);
/* A connection, or null. database may be null. */
void* WdlDbOpen(const char* host, int port, const char* database, const char* user,
                const char* password);
void WdlDbClose(void* db);
/* Runs a statement: negative on failure, with *retCode and up to 2048 bytes
 * (terminator included) of error text in errText. */
int WdlDbExec(void* db, const char* statement, int* retCode, char* errText);
/* Rows and columns of the last result (0 without one). */
int WdlDbRows(void* db);
int WdlDbCols(void* db);
/* Column name (at most 256 bytes with its terminator) and width; negative
 * when there is no such column. */
int WdlDbGetColInfoByIndex(void* db, int index, char* name, int* width);
/* Column index and width by name; negative when there is no such column. */
int WdlDbGetColInfoByName(void* db, const char* name, int* index, int* width);
/* Makes row (1-based) the current one; negative when out of range. */
int WdlDbGotoRec(void* db, int row);
/* The current row's value (cut to size bytes with its terminator); negative
 * when there is no such column. */
int WdlDbGetValByName(void* db, const char* name, char* value, int size);
int WdlDbGetValByIndex(void* db, int index, char* value, int size);
/* Steps to the next row; negative past the last. */
int WdlDbNext(void* db);

#ifdef __cplusplus
}
#endif

#endif
