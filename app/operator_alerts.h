// Operator alerts: what a message box told the operator on the desktop. An alert (a title
// and a text) is written to stderr (in UTF-8) and to the run log (as "<title>: <text>"),
// and kept in a bounded list that the web console reads and shows. Posting never waits
// for anybody, so a line's thread that posts an alert carries on at once, where a box
// would have held it until the operator closed it.
//
// Texts are GBK bytes like every other text of the system; the console converts them.
//
// Threads: any thread may post; any thread may read. One lock guards the list and is
// held only to copy entries in or out; stderr is written outside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct OperatorAlert {
    uint64_t id = 0;   // 1, 2, 3, ... in the order of posting
    int64_t time = 0;  // seconds since the epoch
    std::string title;
    std::string text;
};

class OperatorAlertList {
  public:
    static constexpr size_t kDefaultCapacity = 200;

    // errStream receives the stderr line (null: none is written).
    explicit OperatorAlertList(size_t capacity = kDefaultCapacity, FILE* errStream = stderr);

    // Writes the alert out, keeps it (dropping the oldest when the list is full) and
    // returns its id.
    uint64_t Post(std::string_view title, std::string_view text);

    // The kept alerts with an id above afterId, oldest first.
    std::vector<OperatorAlert> Since(uint64_t afterId = 0) const;
    // How many alerts were dropped from the list because it was full.
    uint64_t Dropped() const;
    void Clear();

  private:
    const size_t capacity_;
    FILE* const err_;
    mutable std::mutex mu_;
    std::deque<OperatorAlert> alerts_;  // guarded by mu_
    uint64_t nextId_ = 1;               // guarded by mu_
    uint64_t dropped_ = 0;              // guarded by mu_
};

// The process-wide list the console reads.
OperatorAlertList& OperatorAlerts();

// Posts to the process-wide list.
uint64_t PostOperatorAlert(std::string_view title, std::string_view text);

}  // namespace app
