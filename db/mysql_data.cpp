// Kind 5 over MariaDB Connector/C.
#include "db/mysql_data.h"

#include <mysql.h>
#include <mysqld_error.h>
#include <errmsg.h>

#include <cstdlib>
#include <mutex>

#include "db/db_keys.h"

namespace db {

struct TagMySqlData::Client {
    MYSQL* mysql = nullptr;
    // Nulling the handle after mysql_close makes a second Close harmless and lets Exec see that no
    // connection is open.
    void Close() {
        if (mysql != nullptr) mysql_close(mysql);
        mysql = nullptr;
    }
    ~Client() { Close(); }
};

namespace {

void LibraryInit() {
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// head must be in lower case, because only the ASCII capitals of s are lowered. So "USE shop"
// matches "use ".
bool StartsNoCase(const std::string& s, const char* head) {
    for (size_t i = 0; head[i] != 0; ++i) {
        if (i >= s.size()) return false;
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != head[i]) return false;
    }
    return true;
}

// Example: " `shop`;\r\n" becomes "shop". Line ends, semicolons, spaces and tabs go from the end,
// spaces and tabs go from the front, then one pair of enclosing backquotes is removed.
std::string TrimDatabaseName(std::string name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == ';' ||
                             name.back() == '\r' || name.back() == '\n'))
        name.pop_back();
    size_t b = 0;
    while (b < name.size() && (name[b] == ' ' || name[b] == '\t')) ++b;
    name = name.substr(b);
    if (name.size() >= 2 && name.front() == '`' && name.back() == '`')
        name = name.substr(1, name.size() - 2);
    return name;
}

}  // namespace

TagMySqlData::TagMySqlData(const std::string& host, const std::string& user,
                           const std::string& password, const std::string& logName)
    : host_(host), user_(user), password_(password), client_(std::make_unique<Client>()) {
    kind = 5;
    log_.Open(logName);
    log_.Write("Start.");
    LibraryInit();
    // A failed first connection only marks the data set; Exec tries to connect again before its
    // next statement.
    if (Connect() != 0) {
        message = "Open:Connect Err";
        state = -1;
    }
}

TagMySqlData::~TagMySqlData() { Close(); }

void TagMySqlData::Close() {
    result_.Clear();
    if (client_) client_->Close();
}

int TagMySqlData::Connect() {
    // Every connect starts from a fresh handle, so the options below apply to it before
    // mysql_real_connect.
    client_->Close();
    client_->mysql = mysql_init(nullptr);
    if (client_->mysql == nullptr) return -1;
    MYSQL* m = client_->mysql;
    const unsigned connectTimeout = static_cast<unsigned>(DbConnectTimeoutSeconds());
    const unsigned queryTimeout = static_cast<unsigned>(DbQueryTimeoutSeconds());
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &queryTimeout);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &queryTimeout);
    const std::string charset = DbMySqlCharset();
    if (!charset.empty()) mysql_options(m, MYSQL_SET_CHARSET_NAME, charset.c_str());

    std::string host = host_;
    unsigned port = 0;
    const char* socket = nullptr;
    if (!host.empty() && host[0] == '/') {
        // host_ outlives the call, so its c_str can serve as the socket path. The client uses a
        // socket when the host is "localhost".
        socket = host_.c_str();
        host = "localhost";
    } else if (const size_t colon = host.find(':');
               colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
        port = static_cast<unsigned>(std::atol(host.c_str() + colon + 1));
        host.resize(colon);
    }
    if (mysql_real_connect(m, host.empty() ? nullptr : host.c_str(), user_.c_str(),
                           password_.c_str(), database_.empty() ? nullptr : database_.c_str(),
                           port, socket, 0) == nullptr) {
        log_.Write(std::string("Failed to connect to database: Error: ") + mysql_error(m) + "\n");
        // Closing leaves client_->mysql null, which Exec and Query treat as no connection.
        client_->Close();
        return -1;
    }
    return 0;
}

int TagMySqlData::Query(const std::string& statement, int& errorNumber, std::string& error) {
    result_.Clear();
    errorNumber = 0;
    MYSQL* m = client_->mysql;
    // A missing handle is reported as a lost server, so Exec's retry loop reconnects.
    if (m == nullptr) {
        errorNumber = CR_SERVER_GONE_ERROR;
        error = "Error: MySQL server has gone away";
        return -CR_SERVER_GONE_ERROR;
    }
    if (mysql_real_query(m, statement.data(), statement.size()) != 0) {
        errorNumber = static_cast<int>(mysql_errno(m));
        error = std::string("Error: ") + mysql_error(m);
        return errorNumber > 0 ? -errorNumber : -1;
    }
    MYSQL_RES* res = mysql_store_result(m);
    if (res == nullptr) {
        // A mysql_field_count of 0 means the statement returns no rows. result_ then stays
        // inactive and RowCount reads 0.
        if (mysql_field_count(m) == 0) return 0;  // a command: no result
        errorNumber = static_cast<int>(mysql_errno(m));
        error = std::string("Error: ") + mysql_error(m);
        return errorNumber > 0 ? -errorNumber : -1;
    }
    const unsigned columns = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    for (unsigned c = 0; c < columns; ++c)
        result_.columns.push_back({fields[c].name, 0});
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        unsigned long* lengths = mysql_fetch_lengths(res);
        auto& out = result_.rows.emplace_back(columns);
        for (unsigned c = 0; c < columns; ++c) {
            // The lengths keep values that contain zero bytes whole; a NULL field stays the empty
            // text.
            if (row[c] != nullptr) out[c].assign(row[c], lengths[c]);
        }
    }
    // Widths are set only after every row is read, since LocalWidth scans the rows for the longest
    // value.
    for (unsigned c = 0; c < columns; ++c)
        result_.columns[c].width = LocalWidth(static_cast<long>(fields[c].length), result_, c);
    result_.active = true;
    mysql_free_result(res);
    return 0;
}

int TagMySqlData::Exec(const std::string& statement) {
    if (state != 0 || client_->mysql == nullptr) {
        // A server that was down may be back: one attempt per statement.
        if (Connect() != 0) {
            result_.Clear();
            return -1;
        }
        state = 0;
        // The remembered "set" statement is replayed on the new connection; its outcome is not
        // checked.
        if (!setStatement_.empty()) mysql_real_query(client_->mysql, setStatement_.data(), setStatement_.size());
    }
    if (debugLevel == 1) log_.Write(statement);
    if (debugLevel == 2) message.clear();
    // Only the first "use" reconnects with the database. The statement itself still runs as a
    // query below, and later ones go to the server unchanged.
    if (!useSeen_ && StartsNoCase(statement, "use ")) {
        useSeen_ = true;
        database_ = TrimDatabaseName(statement.substr(4));
        const int rc = Connect();
        log_.Write("Open('" + database_ + "') is " + std::to_string(rc) + ".");
        if (rc != 0) {
            state = -1;
            result_.Clear();
            return -1;
        }
    }
    if (setStatement_.empty() && StartsNoCase(statement, "set ")) setStatement_ = statement;

    int rc = 0;
    // There are at most two attempts; the second runs only after a lost connection has been
    // reopened.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int errorNumber = 0;
        std::string error;
        rc = Query(statement, errorNumber, error);
        // Success returns Query's 0, not a row count; RowCount gives the rows.
        if (rc >= 0) return rc;
        // At debug level 2 the error goes to message for the script; otherwise it is logged
        // together with the statement.
        if (debugLevel == 2)
            message = error;
        else
            log_.Write(statement + " " + error);
        const bool lost = errorNumber == CR_SERVER_GONE_ERROR || errorNumber == CR_SERVER_LOST ||
                          error.find("server has gone away") != std::string::npos;
        if (!lost || attempt == 1) break;
        log_.Write("Reconnecting...");
        const int opened = Connect();
        log_.Write("Open('" + database_ + "') is " + std::to_string(opened) + ".");
        if (opened != 0) {
            // A state of -1 makes the next Exec try to connect again before it runs its statement.
            state = -1;
            break;
        }
        if (!setStatement_.empty())
            mysql_real_query(client_->mysql, setStatement_.data(), setStatement_.size());
    }
    // This is reached only after a failure, and returns the negated error number of the attempt
    // that last ran.
    return rc;
}

}  // namespace db
