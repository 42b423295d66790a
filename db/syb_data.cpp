// Kind 1 over FreeTDS db-lib.
#include "db/syb_data.h"

#include <sybdb.h>

#include <algorithm>
#include <mutex>

#include "db/db_keys.h"
#include "db/db_logs.h"

namespace db {

struct TagSybData::Process {
    DBPROCESS* dbproc = nullptr;
    // Nulling after dbclose makes a repeated Close harmless and lets Exec see that the connection
    // is gone.
    void Close() {
        if (dbproc != nullptr) dbclose(dbproc);
        dbproc = nullptr;
    }
};

namespace {

// The process-wide DB-Library log and the count of live data sets.
struct SharedLog {
    // The lock serialises writes from every data set and from the library's handlers, which are
    // process-wide.
    std::mutex lock;
    DataSetLog file;
    // live counts the data sets constructed and not yet destroyed; the last one to go closes the
    // file.
    int live = 0;
};

SharedLog& TheLog() {
    static SharedLog log;
    return log;
}

void WriteShared(const std::string& text) {
    SharedLog& log = TheLog();
    std::lock_guard<std::mutex> hold(log.lock);
    log.file.WriteRaw(text);
}

int ErrorHandler(DBPROCESS*, int severity, int dberr, int oserr, char* dberrstr, char* oserrstr) {
    std::string text = "[" + DbLogTime() + "] DB-Library error " + std::to_string(dberr) +
                       " (severity " + std::to_string(severity) +
                       "): " + (dberrstr != nullptr ? dberrstr : "");
    if (oserr != DBNOERR && oserrstr != nullptr) text += std::string("; OS: ") + oserrstr;
    WriteShared(text + "\n");
    // Never let the library end the process; a time-out ends the call.
    return INT_CANCEL;
}

int MessageHandler(DBPROCESS*, DBINT msgno, int msgstate, int severity, char* msgtext, char*,
                   char*, int) {
    if (severity == 0) return 0;  // informational ("changed database context")
    WriteShared("[" + DbLogTime() + "] Msg " + std::to_string(msgno) + ", state " +
                std::to_string(msgstate) + ": " + (msgtext != nullptr ? msgtext : "") + "\n");
    return 0;
}

bool LibraryReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        // dbinit runs once per process. If it fails, every later data set gets false without
        // another try, and the handlers are never installed.
        ready = dbinit() != FAIL;
        if (ready) {
            dberrhandle(ErrorHandler);
            dbmsghandle(MessageHandler);
        }
    });
    return ready;
}

// The test is case-sensitive: only an upper-case "USE " counts, and a shorter text compares
// unequal.
bool StartsWithUse(const std::string& s) { return s.compare(0, 4, "USE ") == 0; }

}  // namespace

// Gives the width of a column's text in the local copy, from its DB-Library type code and stored
// length.
int TagSybData::ColumnWidth(int type, int length) {
    int width;
    switch (type) {
        // Binary bytes come out as two hex digits each, so a binary(16) column gets 32. The clamp
        // caps large image lengths at kMaxLocalWidth.
        case 34: case 37: case 45: width = 2 * length; break;  // image, varbinary, binary
        case 39: case 47: width = 256; break;                   // varchar, char
        case 48: case 50: width = 3; break;                     // int1, bit
        case 52: width = 6; break;                              // int2
        case 56: width = 11; break;                             // int4
        case 60: width = 26; break;                             // money
        case 61: width = 27; break;                             // datetime
        case 62: width = 20; break;                             // float8
        // Other types keep the stored length, and a length of 0 still gets the minimum width of 1.
        default: width = length; break;
    }
    return std::clamp(width, 1, kMaxLocalWidth);
}

TagSybData::TagSybData(const std::string& server, const std::string& user,
                       const std::string& password, const std::string& appName)
    : server_(server), user_(user), password_(password), appName_(appName),
      process_(std::make_unique<Process>()) {
    kind = 1;
    {
        SharedLog& log = TheLog();
        std::lock_guard<std::mutex> hold(log.lock);
        if (!log.file.IsOpen() && !appName.empty()) {
            log.file.Open(appName);
            log.file.WriteRaw("[" + DbLogTime() + "] RuVedOduder Started.\n");
        }
        // live is counted even when the library fails below, so the destructor's decrement always
        // has a matching increment.
        ++log.live;
        log.file.WriteRaw("Start SqlServer[" + std::to_string(log.live) + "] ...\n");
    }
    if (!LibraryReady()) {
        WriteShared("[" + DbLogTime() +
                    "] Load ntwdblib.dll fail, Must install SQL Server client-tools first.\n");
        state = -2;
        return;
    }
    // Open gives 0 or -1, so state tells a failed login apart from the library failure's -2.
    state = Open();
}

TagSybData::~TagSybData() {
    Close();
    SharedLog& log = TheLog();
    std::lock_guard<std::mutex> hold(log.lock);
    if (--log.live == 0 && log.file.IsOpen()) {
        log.file.WriteRaw("[" + DbLogTime() + "] RuVedOduder Closed.\n");
        log.file.Close();
    }
}

void TagSybData::Close() {
    result_.Clear();
    if (process_) process_->Close();
}

int TagSybData::Open() {
    process_->Close();
    LOGINREC* login = dblogin();
    if (login == nullptr) return -1;
    DBSETLUSER(login, user_.c_str());
    DBSETLPWD(login, password_.c_str());
    DBSETLAPP(login, appName_.c_str());
    // These DB-Library time-outs are process-wide settings, renewed on each open.
    dbsetlogintime(DbConnectTimeoutSeconds());
    dbsettime(DbQueryTimeoutSeconds());
    process_->dbproc = dbopen(login, server_.c_str());
    // The login record is needed only by dbopen, and it is freed whether or not the open
    // succeeded.
    dbloginfree(login);
    return process_->dbproc != nullptr ? 0 : -1;
}

bool TagSybData::Reconnect() {
    const bool ok = Open() == 0;
    WriteShared("[" + DbLogTime() + "] ReConnect " + server_ + (ok ? " OK\n" : " Failed\n"));
    // The first "USE" is replayed so that a reconnect keeps the database. Every result and row is
    // read off, since the connection takes no new command until they are.
    if (ok && !useStatement_.empty()) {
        dbcmd(process_->dbproc, useStatement_.c_str());
        if (dbsqlexec(process_->dbproc) != FAIL) {
            while (dbresults(process_->dbproc) != NO_MORE_RESULTS) {
                while (dbnextrow(process_->dbproc) != NO_MORE_ROWS) {
                }
            }
        }
    }
    return ok;
}

int TagSybData::Send(const std::string& statement) {
    DBPROCESS* p = process_->dbproc;
    if (p == nullptr) return -1;
    // dbsqlsend sends without waiting for the server; ReadResults waits for the answer through
    // dbsqlok.
    if (dbcmd(p, statement.c_str()) == FAIL || dbsqlsend(p) == FAIL) return -1;
    return 0;
}

int TagSybData::ReadResults() {
    DBPROCESS* p = process_->dbproc;
    if (dbsqlok(p) == FAIL) return -2;
    hasReturnStatus_ = false;
    RETCODE rc;
    while ((rc = dbresults(p)) != NO_MORE_RESULTS) {
        if (rc == FAIL) return -2;
        const int columns = dbnumcols(p);
        if (columns > 0) {
            // Only the last result set is kept.
            result_.Clear();
            // There is one buffer per column, the width plus a terminating zero; a width of 11
            // gives 12 bytes.
            std::vector<std::vector<char>> buffers(static_cast<size_t>(columns));
            std::vector<DBINT> nulls(static_cast<size_t>(columns));
            for (int c = 1; c <= columns; ++c) {
                const char* name = dbcolname(p, c);
                const int width = ColumnWidth(dbcoltype(p, c), dbcollen(p, c));
                result_.columns.push_back({name != nullptr ? name : "", width});
                buffers[c - 1].assign(static_cast<size_t>(width) + 1, 0);
                dbbind(p, c, NTBSTRINGBIND, width + 1,
                       reinterpret_cast<BYTE*>(buffers[c - 1].data()));
                // dbnullbind sets the indicator to -1 for a NULL value, which then stays the empty
                // text instead of the buffer's contents.
                dbnullbind(p, c, &nulls[c - 1]);
            }
            result_.active = true;
            STATUS row;
            while ((row = dbnextrow(p)) != NO_MORE_ROWS) {
                if (row == FAIL) return -2;
                auto& out = result_.rows.emplace_back(static_cast<size_t>(columns));
                for (int c = 0; c < columns; ++c) {
                    // The text is copied out of the bound buffer, which dbnextrow overwrites with
                    // the next row.
                    if (nulls[c] != -1) out[c] = buffers[c].data();
                }
            }
        } else {
            // Result sets without columns are still read to their end before the next dbresults.
            while (dbnextrow(p) != NO_MORE_ROWS) {
            }
        }
        if (dbhasretstat(p)) {
            // A return status, as from a stored procedure, is kept from the last result that had
            // one.
            hasReturnStatus_ = true;
            returnStatus_ = dbretstatus(p);
        }
        if (!dbcanquery(p)) continue;
    }
    // Returns the rows of the last result set that had columns, or 0 when there was none.
    return static_cast<int>(result_.rows.size());
}

int TagSybData::Exec(const std::string& statement) {
    result_.Clear();
    // A missing or dead connection is reopened before the statement runs; -100 is returned when
    // that fails.
    if (process_->dbproc == nullptr || dbdead(process_->dbproc)) {
        if (!Reconnect()) return -100;
    }
    if (debugLevel != 0)
        WriteShared("[" + DbLogTime() + "] --> [" + statement + "]\n");
    if (useStatement_.empty() && StartsWithUse(statement)) useStatement_ = statement;
    if (Send(statement) != 0) {
        WriteShared("Err: [" + statement + "]\n");
        // While the connection is alive, a send failure is the statement's own error and is not
        // retried.
        if (!dbdead(process_->dbproc)) return -1;
        // A dead connection gets one reconnect and one resend; if either fails, the result is -2.
        if (!Reconnect() || Send(statement) != 0) return -2;
    }
    const int rows = ReadResults();
    if (rows < 0) {
        WriteShared("[" + DbLogTime() + "] '" + statement + "' Err!\n");
        result_.Clear();
        return -2;
    }
    return rows;
}

}  // namespace db
