// The ACD list in Redis: every operation reads the whole list with its version and Redis's
// clock, runs the in-process list's own operation on a copy, and writes back the groups it
// changed with a script that refuses them when the version has moved meanwhile.
//
// Owners: a group read by a line of this server keeps that line's number as its owner in
// the copy; a line of another server is a number no line has (-1000 and below), so that
// only the owning line of the owning server reads the group.
#include <list>
#include <unordered_map>
#include <unordered_set>

#include "coord/acd_list.h"
#include "coord/msg_codec.h"
#include "coord/redis_scripts.h"
#include "coord/shared_coord.h"
#include "coord/shared_takes.h"

namespace coord {

using engine::TagVar;

namespace {

// Remote owners are numbered -1000, -1001, … in the order they are read. The index into
// remoteOwners is kRemoteOwnerBase - owner, so -1001 maps to entry 1.
constexpr int kRemoteOwnerBase = -1000;

// The group's meta and item bytes as read. The items are views into the read reply and stay valid
// only within that attempt.
struct GroupCopy {
    std::string meta;
    std::vector<std::string_view> items;
};

}  // namespace

// Optimistic read-modify-write: read everything with its version, apply op to an in-process copy,
// then write the changed groups. A version conflict retries until ConflictDeadline with backoff.
// Returns failed when Redis gives no usable reply. Record is filled only after a successful write.
template <class R, class Op>
R SharedCoord::UpdateAcd(Op op, R failed, int line, TagMsgFields* record) {
    const uint32_t deadline = Deadline();
    const std::string version = Key("acd:v");
    const std::string groups = Key("acd:g");
    const std::string prefix = Key("acd:q:");
    const std::string held = HeldKey();
    // A held entry is kept only for a receive (line ≥ 0 and a record). AcdRead passes -1, so it
    // keeps none.
    const std::string heldField = line >= 0 && record != nullptr ? std::to_string(line) : "";
    std::string token;
    if (!heldField.empty()) {
        SettleTakes(*this, line);
        // The token is taken once, before the loop, and reused by every retry.
        token = BeginTake(*this, line);
    }
    for (unsigned attempt = 0;; ++attempt) {
        RedisReply r =
            link_.Script(SharedScript(scripts::kReadAcd), {version, groups}, {prefix}, deadline);
        // An empty or error reply, or one shorter than the three header elements, ends the update.
        if (r.Size() < 3) return failed;
        const std::string_view seen = ReplyText(r.At(0));
        // Every server uses Redis's clock here, in milliseconds reduced to 32 bits.
        const auto now = static_cast<uint32_t>(std::stoull(std::string(ReplyText(r.At(1)))));
        const size_t count = static_cast<size_t>(ReplyInteger(r.At(2)));

        TagAcdList acd;
        std::map<std::string, GroupCopy, std::less<>> before;
        std::unordered_map<const TagMsgFields*, std::string_view> stored;
        std::unordered_map<const TagMsgFields*, std::string> groupOf;
        std::vector<std::pair<std::string, std::string>> remoteOwners;
        size_t at = 3;
        // The at + 3 bound stops at a reply shorter than its group count claims.
        for (size_t g = 0; g < count && at + 3 <= r.Size(); ++g) {
            const std::string name(ReplyText(r.At(at)));
            GroupCopy copy;
            copy.meta = std::string(ReplyText(r.At(at + 1)));
            const size_t n = static_cast<size_t>(ReplyInteger(r.At(at + 2)));
            at += 3;
            // "lastTouched|ownerInstance|ownerLine"
            const size_t bar1 = copy.meta.find('|');
            const size_t bar2 = bar1 == std::string::npos ? bar1 : copy.meta.find('|', bar1 + 1);
            // For example, "12345|x|3" gives touched 12345; an instance equal to instance_ gives
            // owner 3. An empty instance, as in "0||-1", leaves the owner at -1.
            const auto touched = static_cast<uint32_t>(std::strtoul(copy.meta.c_str(), nullptr, 10));
            int owner = -1;
            if (bar2 != std::string::npos) {
                const std::string instance = copy.meta.substr(bar1 + 1, bar2 - bar1 - 1);
                const std::string ownerLine = copy.meta.substr(bar2 + 1);
                if (instance == instance_) {
                    owner = std::atoi(ownerLine.c_str());
                } else if (!instance.empty()) {
                    owner = kRemoteOwnerBase - static_cast<int>(remoteOwners.size());
                    remoteOwners.emplace_back(instance, ownerLine);
                }
            }
            std::list<TagMsgFields> messages;
            for (size_t i = 0; i < n && at < r.Size(); ++i, ++at) {
                const std::string_view bytes = ReplyText(r.At(at));
                TagMsgFields& m = messages.emplace_back();
                StoredParts parts;
                // When the bytes do not split, the message stays default but its bytes are still
                // recorded, so they are written back unchanged.
                if (SplitStored(bytes, parts)) {
                    DecodeMessage(parts.body, m);
                    m.senderServer = OriginIndex(parts.sender);
                }
                // Keyed by the message's address; these maps are later compared with the pointers
                // CopyMessages yields.
                stored.emplace(&m, bytes);
                groupOf.emplace(&m, name);
                copy.items.push_back(bytes);
            }
            acd.RestoreGroup(name, touched, owner).queue.Restore(messages, {});
            before.emplace(name, std::move(copy));
        }

        TagMsgFields scratch;
        const R result = op(acd, now, scratch);

        // The groups as they are now, against what was read.
        std::vector<std::string> changes;  // name, meta, n, messages... per changed group
        size_t changedGroups = 0;
        std::unordered_set<std::string> present;
        std::unordered_set<const TagMsgFields*> kept;
        // Owners are encoded back into meta: a line of this server becomes instance_|line, a
        // remote number restores its pair, and any other negative becomes "|-1". For example,
        // owner -1 with touched 7 gives "7||-1".
        acd.ForEachGroup([&](const std::string& name, TagAcdGroupNode& node) {
            present.insert(name);
            std::string owner = "|-1";
            if (node.ownerLine >= 0) {
                owner = instance_ + "|" + std::to_string(node.ownerLine);
            } else if (node.ownerLine <= kRemoteOwnerBase) {
                const auto& remote = remoteOwners[static_cast<size_t>(kRemoteOwnerBase - node.ownerLine)];
                owner = remote.first + "|" + remote.second;
            }
            const std::string meta = std::to_string(node.lastTouched) + "|" + owner;
            std::vector<const TagMsgFields*> left;
            node.queue.CopyMessages(left);
            std::vector<std::string> items;
            for (const TagMsgFields* m : left) {
                kept.insert(m);
                auto it = stored.find(m);
                // A message that was not read, or whose bytes do not split, gets this server as
                // depositor.
                std::string depositor = instance_;
                StoredParts parts;
                if (it != stored.end() && SplitStored(it->second, parts))
                    depositor.assign(parts.depositor);
                items.push_back(EncodeStored(depositor, OriginName(m->senderServer), *m));
            }
            auto old = before.find(name);
            // A group counts as unchanged only when its meta and every item's bytes match in
            // order. Unchanged groups are not sent.
            bool same = old != before.end() && old->second.meta == meta &&
                        old->second.items.size() == items.size();
            for (size_t i = 0; same && i < items.size(); ++i)
                same = old->second.items[i] == items[i];
            if (same) return;
            ++changedGroups;
            changes.push_back(name);
            changes.push_back(meta);
            changes.push_back(std::to_string(items.size()));
            for (std::string& item : items)
                changes.push_back(std::move(item));
        });
        // A group that was read but is no longer in the copy is sent with an empty meta and 0
        // items, which the write script deletes.
        for (const auto& [name, copy] : before) {
            if (present.count(name) != 0) continue;
            ++changedGroups;
            changes.push_back(name);
            changes.push_back("");
            changes.push_back("0");
        }

        // A receive holds the message it took.
        std::string heldValue;
        // The held value is built from the first read message, in map order, that no group still
        // contains.
        if (!heldField.empty() && changedGroups > 0) {
            for (const auto& [node, bytes] : stored) {
                if (kept.count(node) != 0) continue;
                heldValue = "a" + token + "\n" + groupOf[node] + "\n" + std::string(bytes);
                break;
            }
        }
        // With nothing changed, no write is made. A receive's held entry is deleted, and record is
        // left as it was.
        if (changedGroups == 0) {
            if (!heldField.empty()) link_.Command({"HDEL", held, heldField}, deadline);
            return result;
        }
        const std::string changedCount = std::to_string(changedGroups);
        // An empty held field makes the script leave the held hash alone.
        const std::string_view heldArg =
            heldValue.empty() ? std::string_view() : std::string_view(heldField);
        // The order follows the write script's ARGV. The views point into seen, prefix and
        // changes, which must outlive the call.
        std::vector<std::string_view> args{seen, prefix, heldArg, heldValue, changedCount};
        for (const std::string& c : changes)
            args.push_back(c);
        RedisReply w =
            link_.Script(SharedScript(scripts::kWriteAcd), {version, groups, held}, args, deadline);
        // An empty reply means Redis was not reached by the deadline. A take that was meant to be
        // held is then passed to TakeUnanswered with its token.
        if (!w && !heldValue.empty()) TakeUnanswered(*this, line, token);
        if (!w.Ok()) return failed;
        // 1 means the write was stored; 0 means the version moved and the loop reads again.
        if (w.Integer() == 1) {
            if (record != nullptr) record->CopyFrom(scratch);
            return result;
        }
        if (Passed(ConflictDeadline(deadline))) return failed;
        BackOff(attempt);
    }
}

// With line -1 and no record, a send keeps no held entry and takes no token.
int SharedCoord::AcdSend(std::string_view group, const TagMsgFields& message) {
    return UpdateAcd(
        [&](TagAcdList& acd, uint32_t now, TagMsgFields&) { return acd.Send(group, message, now); },
        0, -1, nullptr);
}

// Reads the group's list length directly, with no version check. Returns 0 when there is no reply
// or on an error.
int SharedCoord::AcdNum(std::string_view group) {
    RedisReply r = link_.Command({"LLEN", Key("acd:q:") + std::string(group)}, Deadline());
    return r.Ok() ? static_cast<int>(r.Integer()) : 0;
}

int SharedCoord::AcdRead(int line, TagMsgFields& record) {
    // A read copies the front message without taking it: the line holds nothing.
    return UpdateAcd(
        [&](TagAcdList& acd, uint32_t now, TagMsgFields& s) { return acd.Read(line, now, s); }, 0,
        -1, &record);
}

// Passing the line records the received message in this server's held hash under that line.
int SharedCoord::AcdRecv(int line, int fieldIndex, const TagVar& value, TagMsgFields& record) {
    return UpdateAcd(
        [&](TagAcdList& acd, uint32_t now, TagMsgFields& s) {
            return acd.Recv(line, fieldIndex, value, now, s);
        },
        0, line, &record);
}

// Like AcdWrite below, this keeps no held entry; the result comes from the in-process list's
// operation.
int SharedCoord::AcdClear(int fieldIndex, const TagVar& value) {
    return UpdateAcd(
        [&](TagAcdList& acd, uint32_t, TagMsgFields&) { return acd.Clear(fieldIndex, value); }, 0,
        -1, nullptr);
}

int SharedCoord::AcdWrite(int index, const TagVar& value, int setIndex, const TagVar& newValue) {
    return UpdateAcd(
        [&](TagAcdList& acd, uint32_t, TagMsgFields&) {
            return acd.Write(index, value, setIndex, newValue);
        },
        0, -1, nullptr);
}

}  // namespace coord
