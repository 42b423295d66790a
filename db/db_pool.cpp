// The connection pool: attach and release of pooled handles, and the
// first-in-first-out wait for a free data set.
#include "db/db_pool.h"


#include "db/data_set_factory.h"
#include "db/db_keys.h"
#include "db/local_data.h"
#include "platform/clock.h"
#include "platform/thread_id.h"

namespace db {
namespace {

// Only a lower- or upper-case "use " prefix counts; such statements go to RunUse instead of the
// queue, so that every data set switches database.
bool IsUseStatement(const std::string& s) {
    return s.compare(0, 4, "use ") == 0 || s.compare(0, 4, "USE ") == 0;
}

constexpr auto kWaitStep = std::chrono::milliseconds(50);

}  // namespace

// Kinds other than 0, 1, 4 and 5 are refused before any count changes. Past maxConn the handle
// only adds to users_ and shares the data sets already made: with maxConn 2, the third Attach
// returns 2 and makes no data set.
int TagDbConnection::Attach(int maxConn, const DataSetMaker& maker) {
    if (kind != 0 && kind != 1 && kind != 4 && kind != 5) return -1;
    std::unique_lock<std::mutex> hold(lock_);
    ++users_;
    if (users_ > maxConn) return users_ - 1;
    // The first use statement is copied under the lock, so a new data set runs it before it is
    // listed and can take requests.
    const std::string use = useStatement_;
    hold.unlock();
    // The connection is made outside the lock: a slow server must not hold
    // the lines already using this entry.
    auto pooled = std::make_unique<PooledDataSet>();
    pooled->dataSet = maker(kind, a1, a2, a3, a4);
    const int state = pooled->dataSet ? pooled->dataSet->state : -1;
    if (state >= 0 && !use.empty()) {
        pooled->dataSet->Exec(use);
        pooled->useDone = true;
    }
    hold.lock();
    // A failed data set undoes the count taken above and is discarded with pooled at return.
    if (state < 0) {
        --users_;
        return state;
    }
    dataSets_.push_back(std::move(pooled));
    // A new data set may at once serve a request already waiting in the queue.
    AssignFree();
    return users_ - 1;
}

int TagDbConnection::Release(int maxConn) {
    // Declared outside the locked block, so a dropped data set is destroyed, closing its
    // connection, after lock_ is released.
    std::unique_ptr<PooledDataSet> dropped;
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (users_ < 1) return -1;
        --users_;
        // A data set is dropped only while users stays below both maxConn and the number of data
        // sets: with maxConn 3 and 3 data sets, users going from 3 to 2 drops one.
        if (users_ < maxConn && users_ < static_cast<int>(dataSets_.size())) {
            // Taken off the list first, so that no request is assigned to it
            // while it finishes a statement.
            dropped = std::move(dataSets_.back());
            dataSets_.pop_back();
            // Execute and RunUse clear busy under lock_ and notify freed_, which ends this wait.
            while (dropped->busy)
                freed_.wait_for(hold, std::chrono::milliseconds(100));
        }
    }
    return 0;
}

int TagDbConnection::Users() {
    std::lock_guard<std::mutex> hold(lock_);
    return users_;
}

int TagDbConnection::DataSetCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(dataSets_.size());
}

int TagDbConnection::BusyCount() {
    std::lock_guard<std::mutex> hold(lock_);
    int n = 0;
    for (const auto& pooled : dataSets_) n += pooled->busy ? 1 : 0;
    return n;
}

int TagDbConnection::WaitingCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(queue_.size());
}

void TagDbConnection::AssignFree() {
    // Data sets are scanned in list order, so the first free one goes to the oldest request; the
    // loop stops once the queue is empty.
    for (auto& pooled : dataSets_) {
        if (queue_.empty()) return;
        if (pooled->busy) continue;
        pooled->busy = true;
        TagDbReq* head = queue_.front();
        queue_.pop_front();
        head->assigned = pooled.get();
        head->ready.notify_one();
    }
}

// "use" goes to every data set that has not had one yet; each is taken busy
// for it, so that no other line's statement runs on it at the same time.
int TagDbConnection::RunUse(const std::string& statement, TagLocalData& local) {
    std::unique_lock<std::mutex> hold(lock_);
    if (useStatement_.empty()) useStatement_ = statement;
    // One budget of kPoolWaitMs covers the whole loop, not each data set.
    const uint32_t start = platform::TickCount();
    for (size_t i = 0; i < dataSets_.size(); ++i) {
        PooledDataSet* pooled = dataSets_[i].get();
        if (pooled->useDone) continue;
        while (pooled->busy && platform::TickCount() - start < kPoolWaitMs && !local.Interrupted())
            freed_.wait_for(hold, kWaitStep);
        // A data set still busy when time runs out keeps useDone false and gets the use statement
        // on a later use call.
        if (pooled->busy) continue;
        pooled->busy = true;
        pooled->useDone = true;
        // The statement runs with lock_ released; busy keeps AssignFree and other use calls off
        // this data set meanwhile.
        hold.unlock();
        pooled->dataSet->debugLevel = local.debugLevel;
        pooled->dataSet->Exec(statement);
        hold.lock();
        pooled->busy = false;
        freed_.notify_all();
        AssignFree();
    }
    return static_cast<int>(dataSets_.size());
}

int TagDbConnection::Execute(const std::string& statement, TagLocalData& local) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (dataSets_.empty()) return -100;
    }
    if (IsUseStatement(statement)) return RunUse(statement, local);

    // The request lives on this stack frame and the queue holds only its address, so every return
    // path must leave it out of the queue.
    TagDbReq request;
    request.threadId = platform::CurrentThreadId();
    std::unique_lock<std::mutex> hold(lock_);
    queue_.push_back(&request);
    AssignFree();
    const uint32_t start = platform::TickCount();
    while (request.assigned == nullptr) {
        if (platform::TickCount() - start >= kPoolWaitMs || local.Interrupted()) {
            // Erased under lock_ before returning, so AssignFree never touches the request after
            // this frame ends.
            std::erase(queue_, &request);
            return -200;
        }
        // Woken by AssignFree, or every 50 ms to recheck the deadline and the interrupt flag.
        request.ready.wait_for(hold, kWaitStep);
    }
    PooledDataSet* pooled = request.assigned;
    hold.unlock();
    // ExecToLocal copies the result into the handle's own TagLocalData, so the data set can serve
    // others once busy is cleared.
    const int rc = pooled->dataSet->ExecToLocal(statement, local);
    hold.lock();
    pooled->busy = false;
    freed_.notify_all();
    AssignFree();
    return rc;
}

TagDbConnectionsCtrl::TagDbConnectionsCtrl(int maxConn, DataSetMaker maker)
    : maxConn_(maxConn), maker_(maker ? std::move(maker) : DataSetMaker(MakeDataSet)) {}

TagDbConnectionsCtrl::~TagDbConnectionsCtrl() = default;

TagDbConnectionsCtrl& TagDbConnectionsCtrl::Process() {
    // Constructed on the first call only; its maxConn is the DB_MAX_CONN read at that moment.
    static TagDbConnectionsCtrl pool(DbMaxConn());
    return pool;
}

int TagDbConnectionsCtrl::Attach(int kind, const std::string& a1, const std::string& a2,
                                 const std::string& a3, const std::string& a4, int& error) {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < list_.size(); ++i) {
        // a4 is not compared: a handle with the same first three parameters joins the existing
        // entry, which keeps its own a4.
        if (!list_[i]->SameParameters(kind, a1, a2, a3)) continue;
        const int rc = list_[i]->Attach(maxConn_, maker_);
        if (rc < 0) {
            error = rc;
            return -1;
        }
        return static_cast<int>(i);
    }
    // A new entry whose first Attach fails is not listed, so every listed entry had a successful
    // first Attach.
    auto connection = std::make_unique<TagDbConnection>(kind, a1, a2, a3, a4);
    const int rc = connection->Attach(maxConn_, maker_);
    if (rc < 0) {
        error = rc;
        return -1;
    }
    list_.push_back(std::move(connection));
    return static_cast<int>(list_.size()) - 1;
}

TagDbConnection* TagDbConnectionsCtrl::Connection(int index) {
    std::lock_guard<std::mutex> hold(lock_);
    if (index < 0 || index >= static_cast<int>(list_.size())) return nullptr;
    return list_[index].get();
}

int TagDbConnectionsCtrl::ConnectionCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(list_.size());
}

int TagDbConnectionsCtrl::Release(int index) {
    // Connection holds the pool's lock only for the lookup; the pointer stays usable because
    // entries are never removed.
    TagDbConnection* connection = Connection(index);
    return connection == nullptr ? -1 : connection->Release(maxConn_);
}

int TagDbConnectionsCtrl::Execute(int index, const std::string& statement, TagLocalData& local) {
    TagDbConnection* connection = Connection(index);
    if (connection == nullptr) return -10;
    return connection->Execute(statement, local);
}

}  // namespace db
