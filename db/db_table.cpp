// A line's database handle table.
#include "db/db_table.h"

#include "engine/line_extension.h"

namespace db {

DbHandleTable& DbHandleTable::Of(engine::TagTelBasic& instance) {
    return engine::LineExtension<DbHandleTable>(instance);
}

int DbHandleTable::FreeSlot() const {
    // Refuses at kMaxOpen even though kSlots is one more: with 1023 open, 1023 + 1 > 1023 gives
    // -1.
    if (count_ + 1 > kMaxOpen) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (!slots_[i]) return i;
    }
    return -1;
}

// The slot is expected empty, as FreeSlot found it; count_ rises with every Put.
void DbHandleTable::Put(int handle, std::unique_ptr<TagDataSet> dataSet) {
    slots_[handle] = std::move(dataSet);
    ++count_;
}

void DbHandleTable::Remove(int handle) {
    if (!slots_[handle]) return;
    // Moved out before Close, so the slot is already empty while the data set closes; it is
    // destroyed at the end of the scope.
    std::unique_ptr<TagDataSet> gone = std::move(slots_[handle]);
    gone->Close();
    --count_;
}

void DbHandleTable::CloseAll() {
    for (auto& slot : slots_) {
        if (!slot) continue;
        std::unique_ptr<TagDataSet> gone = std::move(slot);
        gone->Close();
    }
    count_ = 0;
}

}  // namespace db
