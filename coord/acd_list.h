// The ACD list: the process-wide set of named waiting queues for call distribution.
//
// Incoming lines put a message into a group named by text (`Send`); serving lines take
// work from the groups. `Read` hands out the group that has waited longest since anyone
// touched it and makes the reading line its owner, so a group keeps being served by one
// line while it has work; `Recv` and `Clear` take messages out and delete a group when
// they leave it empty. Groups are ordered byte-wise by name.
//
// Threads. Every operation holds the list's lock for its whole run; the group queue
// operations inside take the group's own lock: always the list before a group. The
// record an operation copies into belongs to the calling line's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "coord/msg_list.h"
#include "engine/tag_var.h"

namespace coord {

struct TagAcdGroupNode {
    TagMsgList queue;      // no order columns; the message limit applies
    uint32_t lastTouched;  // tick of creation and of every send, read and receive
    int ownerLine = -1;    // the line that read or received last; -1 none yet

    explicit TagAcdGroupNode(uint32_t now) : lastTouched(now) {}
};

class TagAcdList {
  public:
    // The list of this process.
    static TagAcdList& Process();

    TagAcdList() = default;
    TagAcdList(const TagAcdList&) = delete;
    TagAcdList& operator=(const TagAcdList&) = delete;

    // Queues a copy of message in group (made when absent); the group's length after.
    int Send(std::string_view group, const TagMsgFields& message, uint32_t now);
    // The group's length; 0 without the group.
    int Num(std::string_view group);
    // Chooses the group touched longest ago (strictly before now) whose owner is none or
    // line, makes line its owner and copies its front message into record; the record's
    // field count, or 0 when no group qualified or it held nothing.
    int Read(int line, uint32_t now, TagMsgFields& record);
    // Takes the first message whose field fieldIndex equals value, from the first group
    // in name order that has one, into record; the record's field count, or 0.
    int Recv(int line, int fieldIndex, const engine::TagVar& value, uint32_t now,
             TagMsgFields& record);
    // Removes the messages whose field fieldIndex equals value from the first group that
    // has any; 1 when some were removed, else 0.
    int Clear(int fieldIndex, const engine::TagVar& value);
    // Changes the first message found as TagMsgList::Modify finds it, in the first group
    // where one is found; 1 or 0.
    int Write(int index, const engine::TagVar& value, int setIndex,
              const engine::TagVar& newValue);

    // The number of groups (tests, the benchmark).
    int GroupCount();
    // Deletes every group (tests).
    void RemoveAllGroups();

    // The groups as a whole, for a back-end that keeps the list elsewhere: a group made
    // with its state (its queue then restored by the caller), and a walk in name order.
    TagAcdGroupNode& RestoreGroup(std::string name, uint32_t lastTouched, int ownerLine);
    template <class F>
    void ForEachGroup(F&& visit) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [name, node] : groups_)
            visit(name, *node);
    }

  private:
    using Groups = std::map<std::string, std::unique_ptr<TagAcdGroupNode>, std::less<>>;

    std::mutex mutex_;
    Groups groups_;
};

}  // namespace coord
