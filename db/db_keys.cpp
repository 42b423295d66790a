// Run keys of the database subsystem.
#include "db/db_keys.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "db/db_settings.h"

namespace db {
namespace {

struct Overrides {
    std::mutex lock;
    std::map<std::string, std::string> values;
};

Overrides& TheOverrides() {
    static Overrides o;
    return o;
}

bool Find(const std::string& key, std::string& out) {
    Overrides& o = TheOverrides();
    std::lock_guard<std::mutex> hold(o.lock);
    auto it = o.values.find(key);
    if (it == o.values.end()) return false;
    out = it->second;
    return true;
}

int KeyInt(const char* key, int fallback) {
    std::string v;
    return Find(key, v) ? std::atoi(v.c_str()) : fallback;
}

std::string KeyText(const char* key, const char* fallback) {
    std::string v;
    return Find(key, v) ? v : std::string(fallback);
}

}  // namespace

void SetDbKeyForTest(const std::string& key, const std::string& value) {
    Overrides& o = TheOverrides();
    std::lock_guard<std::mutex> hold(o.lock);
    if (value.empty())
        o.values.erase(key);
    else
        o.values[key] = value;
}

int DbMaxConn() { return ProcessDbSettings().maxConn; }
bool DbBitfieldIsDigit() { return ProcessDbSettings().bitfieldIsDigit; }
int DbConnectTimeoutSeconds() { return KeyInt("DB_CONNECT_TIMEOUT", 10); }
int DbQueryTimeoutSeconds() { return KeyInt("DB_QUERY_TIMEOUT", 30); }
std::string DbServiceLibrary() { return KeyText("DB_SERVICE_LIBRARY", "libwdldbapi.so"); }
std::string DbMySqlCharset() { return KeyText("DB_MYSQL_CHARSET", "gbk"); }

}  // namespace db
