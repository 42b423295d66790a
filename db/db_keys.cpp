// Run keys of the database subsystem.
#include "db/db_keys.h"

#include "base/run_cfg.h"
#include "db/db_settings.h"
#include "engine/run_key_bounds.h"

namespace db {
namespace {

// A time-out of 0 or less would let a call wait for ever: the default instead. More than an
// hour is clamped: a database call holds its line for its whole time-out.
constexpr int kMaxTimeoutSeconds = 3600;

int Seconds(std::string_view key, int fallback) {
    const int value = base::RunKeyInt(key, fallback);
    if (value <= 0) return fallback;
    return engine::ClampRunKey(std::string(key).c_str(), value, 1, kMaxTimeoutSeconds);
}

std::string Text(std::string_view key, std::string_view fallback) {
    std::string value = base::RunKeyText(key, fallback);
    return value.empty() ? std::string(fallback) : value;
}

}  // namespace

int DbMaxConn() { return ProcessDbSettings().maxConn; }
bool DbBitfieldIsDigit() { return ProcessDbSettings().bitfieldIsDigit; }
int DbConnectTimeoutSeconds() { return Seconds("DB_CONNECT_TIMEOUT", 10); }
int DbQueryTimeoutSeconds() { return Seconds("DB_QUERY_TIMEOUT", 30); }
std::string DbServiceLibrary() { return Text("DB_SERVICE_LIBRARY", "libwdldbapi.so"); }
// Empty means the library's default here, so an empty value is kept.
std::string DbMySqlCharset() { return base::RunKeyText("DB_MYSQL_CHARSET", "gbk"); }

}  // namespace db
