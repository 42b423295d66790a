// The database handles of a line: 1024 slots, each empty or owning one data
// set; the count of open handles; the last database message. A function uses
// its main instance's table and a nested script its line's, so handles
// opened by a nested script stay valid after it ends. Everything still open
// is closed when the line's interpreter goes.
//
// Threads: only the line's own thread touches its table.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "db/data_set.h"
#include "engine/tag_tel_basic.h"

namespace db {

class DbHandleTable : public engine::InstanceExtension {
  public:
    static constexpr int kSlots = 1024;
    static constexpr int kMaxOpen = 1023;

    ~DbHandleTable() override { CloseAll(); }

    // The table of the line that instance belongs to, made on first use.
    static DbHandleTable& Of(engine::TagTelBasic& instance);

    // -1 with the handle outside 0 .. 1023, -2 for an empty slot, else 0.
    int Check(int handle) const {
        if (handle < 0 || handle >= kSlots) return -1;
        return slots_[handle] ? 0 : -2;
    }
    TagDataSet* At(int handle) { return slots_[handle].get(); }

    // The lowest empty slot, or -1 when none is free or kMaxOpen are open.
    int FreeSlot() const;
    void Put(int handle, std::unique_ptr<TagDataSet> dataSet);
    void Remove(int handle);
    void CloseAll();
    int OpenCount() const { return count_; }

    std::string lastMessage;

  private:
    std::array<std::unique_ptr<TagDataSet>, kSlots> slots_;
    int count_ = 0;
};

}  // namespace db
