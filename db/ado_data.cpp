// Kind 4 over unixODBC: connection, statement classification, reading whole
// results, reconnect and retry.
#include "db/ado_data.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "db/db_keys.h"
#include "db/db_logs.h"
#include "engine/operator_alert.h"

namespace db {

// Owns the ODBC environment and connection handles of one data set; connected tells whether
// SQLDisconnect is still owed before the handles are freed.
struct TagAdoData::Odbc {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;

    // Tears down in the order ODBC needs (disconnect, then the connection handle, then the
    // environment) and resets every field, so a second call does nothing.
    void Disconnect() {
        if (connected) SQLDisconnect(dbc);
        connected = false;
        if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
        dbc = SQL_NULL_HDBC;
        env = SQL_NULL_HENV;
    }
};

namespace {

// Every diagnostic record of a handle, joined.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    // Walks the diagnostic records from number 1 until SQLGetDiagRec stops succeeding, keeping
    // only the message texts and joining them with "; "; an empty result means the driver left no
    // record, which callers turn into "..." or code -4.
    std::string text;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN rc =
            SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length);
        if (!SQL_SUCCEEDED(rc)) break;
        if (!text.empty()) text += "; ";
        text += reinterpret_cast<const char*>(message);
    }
    return text;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool IsCharType(SQLSMALLINT type) {
    return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR ||
           type == SQL_WCHAR || type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
}

// One column's value as text; false when the driver fails.
bool ReadColumn(SQLHSTMT stmt, SQLUSMALLINT column, std::string& out) {
    // Reads the value in pieces. SQLGetData ends each piece with a NUL, so a full chunk holds 4095
    // bytes. A 5000-byte value gives got=5000 on the first call: 4095 bytes are appended, and the
    // call succeeds with info, so the loop goes on. The second call gives got=905, which is
    // appended, and the loop ends. A NULL leaves out empty.
    out.clear();
    char chunk[4096];
    for (;;) {
        SQLLEN got = 0;
        const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, chunk, sizeof chunk, &got);
        if (rc == SQL_NO_DATA) return true;
        if (!SQL_SUCCEEDED(rc)) return false;
        if (got == SQL_NULL_DATA) return true;
        const size_t room = sizeof chunk - 1;
        if (got == SQL_NO_TOTAL || static_cast<size_t>(got) > room) {
            out.append(chunk, room);
            // SQL_SUCCESS with a full chunk means nothing is left; success with info means the
            // text was cut and another call follows.
            if (rc == SQL_SUCCESS) return true;
            continue;
        }
        out.append(chunk, static_cast<size_t>(got));
        return true;
    }
}

// Reads every row of the statement's current result into result.
bool ReadResult(SQLHSTMT stmt, MemoryResult& result, std::vector<bool>& bits) {
    // Describes every column before fetching. bits records which columns are SQL_BIT, for ReadText
    // later.
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns))) return false;
    std::vector<long> declared;
    bits.clear();
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(stmt, c, name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
        SQLLEN octets = 0;
        SQLColAttribute(stmt, c, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets);
        // Character and binary columns take their declared size. Other types take three times
        // their octet length (8 when the driver gives none), with the cap applied before tripling:
        // an INTEGER of 4 octets gets 12.
        long width;
        if (IsCharType(type) || type == SQL_BINARY || type == SQL_VARBINARY ||
            type == SQL_LONGVARBINARY)
            width = static_cast<long>(std::min<SQLULEN>(size, kMaxLocalWidth));
        else
            width = 3 * static_cast<long>(std::min<SQLLEN>(octets > 0 ? octets : 8, kMaxLocalWidth));
        result.columns.push_back({reinterpret_cast<const char*>(name), 0});
        declared.push_back(width);
        bits.push_back(type == SQL_BIT);
    }
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return false;
        // Each row starts with one empty string per column, so a NULL field stays empty.
        auto& row = result.rows.emplace_back(static_cast<size_t>(columns));
        for (SQLSMALLINT c = 1; c <= columns; ++c) {
            if (bits[c - 1]) {
                // Read as a number: drivers differ in the text they give bits.
                unsigned char bit = 0;
                SQLLEN got = 0;
                if (!SQL_SUCCEEDED(SQLGetData(stmt, c, SQL_C_BIT, &bit, sizeof bit, &got)))
                    return false;
                if (got != SQL_NULL_DATA) row[c - 1] = bit != 0 ? "1" : "0";
                continue;
            }
            if (!ReadColumn(stmt, c, row[c - 1])) return false;
        }
    }
    // Column widths are set only after every row is read, because LocalWidth is given the whole
    // result.
    for (size_t c = 0; c < result.columns.size(); ++c)
        result.columns[c].width = LocalWidth(declared[c], result, c);
    result.active = true;
    return true;
}

}  // namespace

TagAdoData::TagAdoData(const std::string& connection, const std::string& logName)
    : connection_(connection), odbc_(std::make_unique<Odbc>()) {
    // state keeps Connect's code: 0, -1 or -2. Only a non-negative state lets DbOpen or
    // MakeDataSet's callers keep the object.
    kind = 4;
    this->logName = logName;
    SqlLogOpen();
    SqlLogWrite("Start.");
    state = Connect(true);
}

TagAdoData::~TagAdoData() {
    Close();
    SqlLogWrite("End.");
    SqlLogClose();
}

// Always starts from fresh handles, which lets Exec's retry use this to reconnect after a broken
// connection.
int TagAdoData::Connect(bool alert) {
    Odbc& o = *odbc_;
    o.Disconnect();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &o.env))) {
        SqlLogWrite("TagAdoData::Open() Err.");
        return -2;
    }
    // The ODBC 3 version must be set on the environment before a connection handle can be
    // allocated from it.
    SQLSetEnvAttr(o.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, o.env, &o.dbc))) {
        SqlLogWrite("TagAdoData::Open() Err.");
        return -2;
    }
    const auto seconds = static_cast<SQLULEN>(DbConnectTimeoutSeconds());
    SQLSetConnectAttr(o.dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    SQLSetConnectAttr(o.dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    // The connection string is copied into a NUL-ended mutable buffer because SQLDriverConnect
    // takes a non-const SQLCHAR pointer.
    std::vector<SQLCHAR> in(connection_.begin(), connection_.end());
    in.push_back(0);
    const SQLRETURN rc = SQLDriverConnect(o.dbc, nullptr, in.data(), SQL_NTS, nullptr, 0, nullptr,
                                          SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        std::string error = Diagnostics(SQL_HANDLE_DBC, o.dbc);
        if (error.empty()) error = "...";
        if (alert) engine::RaiseOperatorAlert({"初始化ADO错误...", error, ""});
        SqlLogWrite(error);
        return -1;
    }
    o.connected = true;
    return 0;
}

void TagAdoData::Close() {
    result_.Clear();
    if (odbc_) odbc_->Disconnect();
}

// Upper-cases the ASCII letters of at most the first seven bytes and matches keywords with their
// trailing space. "select a from t" gives a query, "drop table t" gives a command, and "exec p 1"
// or any unmatched text gives a procedure call.
TagAdoData::StatementKind TagAdoData::Classify(const std::string& trimmed) {
    std::string head = trimmed.substr(0, 7);
    for (char& c : head) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    if (head == "SELECT ") return StatementKind::kQuery;
    if (head == "UPDATE " || head == "DELETE " || head == "INSERT " || head == "CREATE " ||
        head.compare(0, 5, "DROP ") == 0 || head.compare(0, 6, "ALTER ") == 0 ||
        head.compare(0, 4, "USE ") == 0 || head.compare(0, 4, "SET ") == 0)
        return StatementKind::kCommand;
    return StatementKind::kProcedure;
}

bool TagAdoData::SplitProcedureCall(const std::string& trimmed, std::string& name,
                                    std::vector<std::string>& parameters) {
    // Splits on every comma, then cuts the first piece into blank-separated words. A leading
    // "exec" or "EXEC" is skipped and the next word is the name. It returns false when no name is
    // left, as for an empty or bare "exec" statement.
    name.clear();
    parameters.clear();
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t comma = trimmed.find(',', start);
        pieces.push_back(trimmed.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::vector<std::string> words;
    const std::string& first = pieces[0];
    for (size_t i = 0; i < first.size();) {
        while (i < first.size() && (first[i] == ' ' || first[i] == '\t')) ++i;
        const size_t b = i;
        while (i < first.size() && first[i] != ' ' && first[i] != '\t') ++i;
        if (i > b) words.push_back(first.substr(b, i - b));
    }
    size_t w = 0;
    if (w < words.size() && (words[w] == "exec" || words[w] == "EXEC")) ++w;
    if (w >= words.size()) return false;
    name = words[w++];
    auto param = [&](std::string text) {
        text = Trim(text);
        // A value starting with a quote loses its first and last characters; a lone quote becomes
        // empty.
        if (!text.empty() && text[0] == '\'') text = text.size() >= 2 ? text.substr(1, text.size() - 2) : "";
        parameters.push_back(text);
    };
    // The rest of the first piece after the name is the first parameter.
    if (w < words.size()) {
        // For "exec name a, 'b c'" the pieces are "exec name a" and " 'b c'". The first parameter
        // is the text from "a" on, and the second, trimmed and unquoted, is "b c".
        const size_t at = first.find(words[w], first.find(name) + name.size());
        param(first.substr(at));
    }
    for (size_t i = 1; i < pieces.size(); ++i)
        param(pieces[i]);
    return true;
}

void TagAdoData::ReadText(int column, std::string& text) {
    // Only SQL_BIT columns are rewritten; ReadResult already stored them as "1" or "0", so any
    // text other than "0" counts as on.
    if (column < 0 || static_cast<size_t>(column) >= bitColumns_.size() || !bitColumns_[column])
        return;
    if (text.empty()) return;  // NULL
    const bool on = text != "0";
    if (DbBitfieldIsDigit())
        text = on ? "1" : "0";
    else
        text = on ? "True" : "False";
}

int TagAdoData::ExecOnce(const std::string& statement, StatementKind kind_, std::string& error) {
    error.clear();
    // The old result is dropped first, so a failed run never leaves the previous rows readable.
    result_.Clear();
    Odbc& o = *odbc_;
    if (!o.connected) {
        // The word "Connect" in these texts makes Exec reconnect before its second attempt.
        error = "Connect: not connected";
        return -3;
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &stmt))) {
        error = Diagnostics(SQL_HANDLE_DBC, o.dbc);
        if (error.empty()) error = "Connect: no statement handle";
        return -3;
    }
    const auto timeout = static_cast<SQLULEN>(DbQueryTimeoutSeconds());
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);

    std::string text = statement;
    std::vector<std::string> parameters;
    std::vector<SQLLEN> lengths;
    if (kind_ == StatementKind::kProcedure) {
        std::string name;
        if (!SplitProcedureCall(statement, name, parameters)) {
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            error = "no procedure name";
            return -3;
        }
        // A procedure becomes the ODBC escape "{call name(?,?)}" with one marker per parameter,
        // and each value is bound as an input VARCHAR instead of being pasted into the text.
        text = "{call " + name + "(";
        for (size_t i = 0; i < parameters.size(); ++i)
            text += i == 0 ? "?" : ",?";
        text += ")}";
        // lengths is sized before binding so its elements never move; the driver reads them, and
        // the parameter strings, during SQLExecDirect.
        lengths.resize(parameters.size());
        for (size_t i = 0; i < parameters.size(); ++i) {
            lengths[i] = static_cast<SQLLEN>(parameters[i].size());
            SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                             SQL_VARCHAR, parameters[i].size() + 1, 0, parameters[i].data(),
                             lengths[i], &lengths[i]);
        }
    }
    std::vector<SQLCHAR> sql(text.begin(), text.end());
    sql.push_back(0);
    SQLRETURN rc = SQLExecDirect(stmt, sql.data(), SQL_NTS);
    int result = 0;
    // SQL_NO_DATA, as from a command touching no rows, counts as success. A failure returns -3
    // with the driver's text, or -4 when it gave none.
    if (rc == SQL_NO_DATA) {
        rc = SQL_SUCCESS;
    } else if (!SQL_SUCCEEDED(rc)) {
        error = Diagnostics(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return error.empty() ? -4 : -3;
    }
    if (kind_ == StatementKind::kCommand) {
        SQLLEN count = 0;
        // A command's result is its positive row count, otherwise 0.
        if (SQL_SUCCEEDED(SQLRowCount(stmt, &count)) && count > 0)
            result = static_cast<int>(count);
    } else {
        // The first result that has columns is the active one.
        for (;;) {
            // Skips results without columns, such as the row counts of statements inside a
            // procedure, until one with columns appears or SQLMoreResults fails.
            SQLSMALLINT columns = 0;
            SQLNumResultCols(stmt, &columns);
            if (columns > 0) break;
            if (!SQL_SUCCEEDED(SQLMoreResults(stmt))) break;
        }
        if (!ReadResult(stmt, result_, bitColumns_)) {
            error = Diagnostics(SQL_HANDLE_STMT, stmt);
            result_.Clear();
            result = error.empty() ? -4 : -3;
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return result;
}

void TagAdoData::Report(const std::string& statement, const std::string& error) {
    // At debug level 2 the error is kept in message, which DbExec copies to the table's
    // lastMessage; at any other level it is logged with the statement.
    const std::string text = error.empty() ? "..." : error;
    if (debugLevel == 2)
        message = text;
    else
        SqlLogWrite(statement + " : " + text);
}

int TagAdoData::Exec(const std::string& raw) {
    const std::string statement = Trim(raw);
    if (debugLevel == 1) SqlLogWrite(statement);
    if (debugLevel == 2) message.clear();
    const StatementKind k = Classify(statement);
    int rc = 0;
    // At most two attempts. An error naming a lost connection reconnects before retrying, an error
    // naming a lock retries at once, and any other error ends the loop with the negative code.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string error;
        rc = ExecOnce(statement, k, error);
        if (rc >= 0) return rc;
        // A driver complaint that the statement did not return a result set is taken as success
        // with 0.
        if (error.find("return a result set") != std::string::npos) return 0;
        Report(statement, error);
        if (attempt == 1) break;
        if (error.find("连接失败") != std::string::npos ||
            error.find("Connect") != std::string::npos ||
            error.find("connect") != std::string::npos ||
            error.find("gone away") != std::string::npos ||
            error.find("Lost connection") != std::string::npos) {
            SqlLogWrite("重连step1...");
            odbc_->Disconnect();
            Connect(false);
            SqlLogWrite("重连.");
            continue;
        }
        if (error.find("死锁") != std::string::npos || error.find("Lock") != std::string::npos)
            continue;
        break;
    }
    return rc;
}

}  // namespace db
