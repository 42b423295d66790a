// The process-wide connection pool. When DB_MAX_CONN is 1 or more, handles
// for server databases hold no connection of their own: every distinct
// (kind, a1, a2, a3) gets one TagDbConnection whose data sets (physical
// connections) grow with the handles using it up to DB_MAX_CONN and shrink as
// they close. A statement waits in a first-in-first-out queue for a data set
// that is not busy, runs on it outside every lock, and its result is copied
// into the handle's TagLocalData.
//
// Locks: the pool's lock guards the list of connections; each connection's
// lock guards its users, data sets, flags and queue. Table before entry.
// Connections stay in the list until the pool is destroyed, so an index,
// once handed out, stays valid.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/data_set.h"

namespace db {

class TagLocalData;

// Makes the data set of a kind for the pool (the server back-ends).
using DataSetMaker = std::function<std::unique_ptr<TagDataSet>(
    int kind, const std::string& a1, const std::string& a2, const std::string& a3,
    const std::string& a4)>;

struct TagDbReq {
    uint32_t threadId = 0;
    struct PooledDataSet* assigned = nullptr;
    std::condition_variable ready;  // signalled when a data set is assigned
};

struct PooledDataSet {
    std::unique_ptr<TagDataSet> dataSet;
    bool busy = false;
    bool useDone = false;
};

class TagDbConnection {
  public:
    TagDbConnection(int kind, std::string a1, std::string a2, std::string a3, std::string a4)
        : kind(kind), a1(std::move(a1)), a2(std::move(a2)), a3(std::move(a3)), a4(std::move(a4)) {}

    // users + 1 and, while users <= maxConn, one more data set. Returns
    // users - 1, or a negative code (the data set's state; -1 for a kind that
    // cannot be pooled).
    int Attach(int maxConn, const DataSetMaker& maker);
    // users - 1; drops the last data set when there are more than needed.
    int Release(int maxConn);
    int Execute(const std::string& statement, TagLocalData& local);

    bool SameParameters(int k, const std::string& b1, const std::string& b2,
                        const std::string& b3) const {
        return kind == k && a1 == b1 && a2 == b2 && a3 == b3;
    }
    int Users();
    int DataSetCount();
    int BusyCount();     // data sets running a statement now
    int WaitingCount();  // requests in the queue

    const int kind;
    const std::string a1, a2, a3, a4;

  private:
    int RunUse(const std::string& statement, TagLocalData& local);
    // Under lock_: hands free data sets to the requests at the head of the
    // queue, in arrival order, and wakes their threads.
    void AssignFree();

    std::mutex lock_;
    std::condition_variable freed_;  // a data set stopped being busy
    int users_ = 0;
    std::vector<std::unique_ptr<PooledDataSet>> dataSets_;
    std::deque<TagDbReq*> queue_;
    std::string useStatement_;  // the first "use" statement, run on every later data set
};

class TagDbConnectionsCtrl {
  public:
    explicit TagDbConnectionsCtrl(int maxConn, DataSetMaker maker = {});
    ~TagDbConnectionsCtrl();

    // The process's pool, made on first use with DB_MAX_CONN.
    static TagDbConnectionsCtrl& Process();

    int MaxConn() const { return maxConn_; }
    // Index of the connection the handle uses, or -1 with error set.
    int Attach(int kind, const std::string& a1, const std::string& a2, const std::string& a3,
               const std::string& a4, int& error);
    int Release(int index);
    // -10 for a bad index, -100 without data sets, -200 when no data set came
    // free in time (or the line was asked to stop waiting).
    int Execute(int index, const std::string& statement, TagLocalData& local);

    TagDbConnection* Connection(int index);
    int ConnectionCount();

  private:
    const int maxConn_;
    DataSetMaker maker_;
    std::mutex lock_;
    std::vector<std::unique_ptr<TagDbConnection>> list_;
};

// How long a pooled statement waits for a free data set (about 10 s).
inline constexpr uint32_t kPoolWaitMs = 10000;

}  // namespace db
