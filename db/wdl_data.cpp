// Kind 7: the database service library, loaded with dlopen.
#include "db/wdl_data.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

#include "db/db_keys.h"
#include "db/local_data.h"

namespace db {

// Function pointers to the service library's exports, in the order LoadApi binds them; a filled
// table lives for the rest of the process.
struct WdlDbApi {
    int (*init)();
    void* (*open)(const char*, int, const char*, const char*, const char*);
    void (*close)(void*);
    int (*exec)(void*, const char*, int*, char*);
    int (*rows)(void*);
    int (*cols)(void*);
    int (*colByIndex)(void*, int, char*, int*);
    int (*colByName)(void*, const char*, int*, int*);
    int (*gotoRec)(void*, int);
    int (*valByName)(void*, const char*, char*, int);
    int (*valByIndex)(void*, int, char*, int);
    int (*next)(void*);
};

namespace {

// Size of the error buffer handed to exec; the library may write this many bytes, terminator
// included.
constexpr int kErrorText = 2048;
// One byte more than kMaxFieldText, so a value of the longest field text still has room for its
// terminator.
constexpr int kValueText = static_cast<int>(kMaxFieldText) + 1;

// Tries the plain export first, then the decorated form; for "WdlDbInit" the second lookup is
// "_WdlDbInit@8".
void* Lookup(void* library, const char* name) {
    if (void* f = dlsym(library, name)) return f;
    const std::string decorated = std::string("_") + name + "@8";
    return dlsym(library, decorated.c_str());
}

template <class F>
bool Bind(void* library, const char* name, F& out) {
    // dlsym gives a data pointer, so it is cast to the function-pointer type of the field being
    // filled.
    out = reinterpret_cast<F>(Lookup(library, name));
    return out != nullptr;
}

const WdlDbApi* LoadApi() {
    const std::string name = DbServiceLibrary();
    // RTLD_NOW resolves every symbol at load, so a library with unresolved dependencies fails here
    // rather than at a later call.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        DbRawLog("LoadLibrary('" + name + "') : -1.");
        return nullptr;
    }
    // One table shared by all data sets; a failed attempt may leave some fields set, but a null
    // return keeps them from being used.
    static WdlDbApi api;
    // WdlDbInit is checked on its own so its absence gets a separate log line; the library is
    // closed on every failure path.
    if (!Bind(library, "WdlDbInit", api.init)) {
        DbRawLog("GetProcAddress('WdlDbInit') : NULL.");
        dlclose(library);
        return nullptr;
    }
    // The && chain stops at the first missing export, leaving the later fields unbound.
    const bool all = Bind(library, "WdlDbOpen", api.open) && Bind(library, "WdlDbClose", api.close) &&
                     Bind(library, "WdlDbExec", api.exec) && Bind(library, "WdlDbRows", api.rows) &&
                     Bind(library, "WdlDbCols", api.cols) &&
                     Bind(library, "WdlDbGetColInfoByIndex", api.colByIndex) &&
                     Bind(library, "WdlDbGetColInfoByName", api.colByName) &&
                     Bind(library, "WdlDbGotoRec", api.gotoRec) &&
                     Bind(library, "WdlDbGetValByName", api.valByName) &&
                     Bind(library, "WdlDbGetValByIndex", api.valByIndex) &&
                     Bind(library, "WdlDbNext", api.next);
    // Init runs only after every export is bound, and must return 0 for the library to be kept.
    if (!all || api.init() != 0) {
        DbRawLog("_WdlDbInit() : Error!");
        dlclose(library);
        return nullptr;
    }
    // On success the library is never dlclosed, so the bound pointers stay valid.
    DbRawLog("LoadLibrary('" + name + "') : 0, OK.");
    return &api;
}

}  // namespace

// Loaded once; a library that could not be loaded is tried again only when
// DB_SERVICE_LIBRARY names another one.
const WdlDbApi* TagWdlDbData::Api() {
    // The lock makes the first load happen once even when several threads construct data sets
    // together.
    static std::mutex lock;
    static const WdlDbApi* api = nullptr;
    static std::string tried;
    std::lock_guard<std::mutex> hold(lock);
    if (api == nullptr) {
        const std::string name = DbServiceLibrary();
        // A name that already failed is not loaded again: with DB_SERVICE_LIBRARY unchanged every
        // later call returns null at once.
        if (name != tried) {
            tried = name;
            api = LoadApi();
        }
    }
    return api;
}

TagWdlDbData::TagWdlDbData(const std::string& host, long port, const std::string& user,
                           const std::string& password, const std::string& logName)
    : host_(host), user_(user), password_(password), port_(port) {
    // The state stays at -1 after a missing library or a failed connect; message is set only for
    // the connect failure.
    kind = 7;
    log_.Open(logName);
    log_.Write("Start.");
    if (Api() == nullptr) {
        log_.Write("Load WdlDbApi.dll fail!");
        state = -1;
        return;
    }
    if (Open() != 0) {
        message = "Open:Connect Err";
        state = -1;
    }
}

TagWdlDbData::~TagWdlDbData() { Close(); }

int TagWdlDbData::Open() {
    handle_ = Api()->open(host_.c_str(), static_cast<int>(port_), nullptr, user_.c_str(),
                          password_.c_str());
    if (handle_ == nullptr) {
        log_.Write("Failed to connect to database: Error: " + host_ + ":" + std::to_string(port_) +
                   "\n");
        return -1;
    }
    return 0;
}

void TagWdlDbData::Close() {
    // The result flag drops first, so RowCount and the field getters report nothing after Close
    // even if no handle was open.
    hasResult_ = false;
    if (handle_ != nullptr && Api() != nullptr) Api()->close(handle_);
    handle_ = nullptr;
}

int TagWdlDbData::Exec(const std::string& statement) {
    hasResult_ = false;
    if (Api() == nullptr) return -1;
    if (debugLevel == 1) log_.Write(statement);
    if (debugLevel == 2) message.clear();
    int ret = -1;
    // At most two tries: the second runs only after a negative ret, on a reopened connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // After a failed reopen the handle is null, so this returns -1 without calling exec.
        if (handle_ == nullptr && Open() != 0) return -1;
        int retCode = 0;
        std::vector<char> error(kErrorText, 0);
        ret = Api()->exec(handle_, statement.c_str(), &retCode, error.data());
        // Forces a terminator at the buffer's last byte, in case the library filled all of it.
        error.back() = 0;
        // Success needs both a non-negative ret and a non-negative retCode; the returned ret is
        // the library's own count or code.
        if (ret >= 0 && retCode >= 0) {
            hasResult_ = true;
            return ret;
        }
        log_.Write("WdlDbExec[" + statement + "]: ret=" + std::to_string(ret) +
                   ", retCode=" + std::to_string(retCode));
        // At debug level 2 the error text goes to message for the caller; otherwise it goes only
        // to the log.
        if (debugLevel == 2)
            message = error.data();
        else
            log_.Write(std::string("Error: ") + error.data());
        // A statement that ran but reported a negative retCode is not retried; that retCode is
        // returned as it is.
        if (ret >= 0) return retCode;
        if (attempt == 1) break;
        log_.Write("Reconnecting...");
        Close();
        log_.Write("Open() is " + std::to_string(Open()) + ".");
    }
    return ret;
}

int TagWdlDbData::RowCount() {
    // A negative count from the library reads as 0.
    return hasResult_ && handle_ != nullptr ? std::max(0, Api()->rows(handle_)) : 0;
}

int TagWdlDbData::FieldCount() {
    return hasResult_ && handle_ != nullptr ? std::max(0, Api()->cols(handle_)) : 0;
}

int TagWdlDbData::FieldName(int column, std::string& out) {
    out.clear();
    if (!hasResult_ || handle_ == nullptr) return -1;
    char name[256] = {};
    int width = 0;
    // Columns are 0-based here, as in FieldCount; the returned width is not used.
    if (Api()->colByIndex(handle_, column, name, &width) < 0) return -2;
    name[sizeof name - 1] = 0;
    out = name;
    return column;
}

int TagWdlDbData::FieldIndex(std::string_view name) {
    if (!hasResult_ || handle_ == nullptr) return -1;
    int index = -1, width = 0;
    if (Api()->colByName(handle_, std::string(name).c_str(), &index, &width) < 0) return -2;
    return index;
}

int TagWdlDbData::GetFieldByName(std::string& out, std::string_view name, int row) {
    out.clear();
    const int column = FieldIndex(name);
    // Both -1 and -2 from FieldIndex are reported as -1.
    if (column < 0) return -1;
    return GetField(out, column, row);
}

int TagWdlDbData::GetField(std::string& out, int column, int row) {
    out.clear();
    // Column errors give -1 and row errors -2; rows are 1-based, so row 1 is the first record.
    if (!hasResult_ || handle_ == nullptr || column < 0 || column >= FieldCount()) return -1;
    if (row < 1 || row > RowCount() || Api()->gotoRec(handle_, row) < 0) return -2;
    std::vector<char> value(kValueText, 0);
    if (Api()->valByIndex(handle_, column, value.data(), kValueText) < 0) return -1;
    value.back() = 0;
    out = value.data();
    return column;
}

int TagWdlDbData::ExecToLocal(const std::string& statement, TagLocalData& local) {
    local.Empty();
    debugLevel = local.debugLevel;
    const int rc = Exec(statement);
    local.message = message;
    if (rc < 0) return rc;
    const int rows = RowCount(), columns = FieldCount();
    // An empty result returns 0 without a layout; with rows but no columns it returns the column
    // count, 0.
    if (rows <= 0 || columns <= 0) return rows <= 0 ? rows : columns;
    TagFields fields;
    for (int c = 0; c < columns; ++c) {
        char name[256] = {};
        int width = 0;
        Api()->colByIndex(handle_, c, name, &width);
        name[sizeof name - 1] = 0;
        // The library's width is clamped to 1..2048: 0 gives 1, 5000 gives 2048.
        fields.Add(name, std::clamp(width, 1, 2048));
    }
    local.SetLayout(std::move(fields), rows);
    std::string text;
    // Values are read row by row through GetField, which moves the library's current record for
    // each cell.
    for (int r = 1; r <= rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            GetField(text, c, r);
            local.Put(c, r, text);
        }
    }
    return rows;
}

}  // namespace db
