// The per-line TCP socket table.
#include "builtins/socket_table.h"

#include "builtins/net_sockets.h"
#include "engine/tag_tel_basic.h"

namespace builtins {

SocketTable::~SocketTable() {
    CloseAll();
}

SocketTable* SocketTable::Of(engine::TagTelBasic* instance) {
    if (instance == nullptr) return nullptr;
    return &engine::LineExtension<SocketTable>(*instance);
}

void SocketTable::Add(int fd) {
    if (fd < 0) return;
    fds_.insert(fd);
    RegisterSocket(fd, this);
}

bool SocketTable::Close(int fd) {
    fds_.erase(fd);
    return CloseRegisteredSocket(fd);
}

void SocketTable::CloseAll() {
    // A socket another line closed meanwhile may carry a number that is now
    // someone else's: only what the registry still lists as ours is closed.
    for (int fd : fds_)
        CloseSocketOwnedBy(fd, this);
    fds_.clear();
}

}  // namespace builtins
