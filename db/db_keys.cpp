// Run keys of the database subsystem.
#include "db/db_keys.h"

#include "db/db_settings.h"

namespace db {

int DbMaxConn() { return ProcessDbSettings().maxConn; }
bool DbBitfieldIsDigit() { return ProcessDbSettings().bitfieldIsDigit; }
int DbConnectTimeoutSeconds() { return 10; }
int DbQueryTimeoutSeconds() { return 30; }
std::string DbServiceLibrary() { return "libwdldbapi.so"; }
std::string DbMySqlCharset() { return "gbk"; }

}  // namespace db
