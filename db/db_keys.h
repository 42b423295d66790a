// The run keys of the database subsystem, read where they are needed.
//
//   DB_MAX_CONN            connection pool size; below 1 no pool (read once)
//   DB_BITFIELD_IS_DIGIT   bit fields of kind 4 read "1" / "0"
//   DB_CONNECT_TIMEOUT     seconds a connection attempt may take (default 10)
//   DB_QUERY_TIMEOUT       seconds a statement may take on the server (default 30)
//                          (0 or less: the default; no call waits for ever)
//   DB_MYSQL_CHARSET       the connection character set of kind 5 (default
//                          "gbk", the code page of script texts; empty: the
//                          library's default)
//   DB_SERVICE_LIBRARY     the database service library of kind 7
//                          (default "libwdldbapi.so")
#pragma once

#include <string>

namespace db {

int DbMaxConn();
bool DbBitfieldIsDigit();
int DbConnectTimeoutSeconds();
int DbQueryTimeoutSeconds();
std::string DbServiceLibrary();
std::string DbMySqlCharset();

}  // namespace db
