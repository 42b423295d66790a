// The per-line TCP socket table: the TCP sockets a line's scripts opened,
// accepted or made listen and have not closed. It belongs to the line's own
// interpreter (functions and nested scripts share it) and closes what is still
// its own when that interpreter is destroyed. UDP sockets are not in it.
//
// Threads: only the line's run thread touches a table.
#pragma once

#include <set>

#include "engine/line_extension.h"

namespace builtins {

class SocketTable : public engine::InstanceExtension {
  public:
    SocketTable() = default;
    ~SocketTable() override;
    SocketTable(const SocketTable&) = delete;
    SocketTable& operator=(const SocketTable&) = delete;

    // The table of the line that runs instance; null for an operation made
    // without an instance.
    static SocketTable* Of(engine::TagTelBasic* instance);

    // Registers fd as a script socket owned by this table.
    void Add(int fd);
    // Removes fd from the table and closes it when it is a script socket
    // (owned by any line); false when it was none.
    bool Close(int fd);
    // Closes every socket still owned by this table and empties it.
    void CloseAll();
    int Count() const { return static_cast<int>(fds_.size()); }

  private:
    std::set<int> fds_;
};

}  // namespace builtins
