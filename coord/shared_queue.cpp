// The message queue operations on a Redis list.
//
// Sending to an unordered queue, taking the front message, counting and emptying are one
// script each. Every other operation reads the queue with its version, runs the
// in-process queue's own operation on a copy, and writes the copy back with a script that
// refuses it when the version has moved meanwhile, then starts again: the same rules as
// in process, and no two servers ever take one message.
#include <cstdlib>
#include <list>
#include <unordered_map>
#include <unordered_set>

#include "coord/msg_codec.h"
#include "coord/redis_scripts.h"
#include "coord/shared_coord.h"
#include "coord/shared_takes.h"
#include "platform/clock.h"

namespace coord {

using engine::TagVar;

// Example: index 2 ascending then 5 descending gives "2:0,5:1"; no columns give "".
std::string EncodeColumns(const std::vector<TagOrderCol>& columns) {
    std::string text;
    for (const TagOrderCol& c : columns) {
        if (!text.empty()) text += ',';
        text += std::to_string(c.index) + (c.descending ? ":1" : ":0");
    }
    return text;
}

std::vector<TagOrderCol> DecodeColumns(std::string_view text) {
    std::vector<TagOrderCol> columns;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string item(text.substr(start, end - start));
        const size_t colon = item.find(':');
        if (colon != std::string::npos) {
            // atoi reads the leading digits and stops at the colon, so "5:1" gives 5; items
            // without a colon or with an index outside -1..kMaxFields-1 are skipped, and an empty
            // text gives no columns.
            const int index = std::atoi(item.c_str());
            if (index >= -1 && index < TagMsgFields::kMaxFields)
                columns.push_back(TagOrderCol{index, item[colon + 1] == '1'});
        }
        start = end + 1;
    }
    return columns;
}

// Waits a little before trying again after another server changed the state: longer the
// more often it happened, spread so that competitors do not meet again at once.
void BackOff(unsigned attempt) {
    // The first two retries go again at once; after that the sleep is 1..attempt ms, capped at 8:
    // attempt 5 sleeps 1 to 5 ms.
    if (attempt < 2) return;
    const unsigned cap = attempt < 8 ? attempt : 8;
    platform::SleepMs(static_cast<uint32_t>(std::rand() % static_cast<int>(cap)) + 1);
}

bool Passed(uint32_t deadline) {
    // The signed difference keeps the test right across tick counter wrap: a deadline 10 ms past
    // the wrap still counts as ahead.
    return static_cast<int32_t>(deadline - platform::TickCount()) <= 0;
}

template <class R, class Op>
R SharedQueue::Update(Op op, R failed, TagMsgFields* record) {
    RedisLink& link = coord_.Link();
    const uint32_t deadline = coord_.Deadline();
    const std::string held = coord_.HeldKey();
    const std::string heldField = line_ >= 0 ? std::to_string(line_) : "";
    std::string token;
    // An earlier take whose write went unanswered is settled first, and one token serves every
    // attempt of this take.
    if (record != nullptr && line_ >= 0) {
        SettleTakes(coord_, line_);
        token = BeginTake(coord_, line_);
    }
    for (unsigned attempt = 0;; ++attempt) {
        RedisReply r = link.Script(SharedScript(scripts::kReadQueue), {key_}, {}, deadline);
        // Fewer than two items means no usable reply; the read script answers version, order, then
        // each stored message.
        if (r.Size() < 2) return failed;
        const std::string_view version = ReplyText(r.At(0));
        const std::string_view order = ReplyText(r.At(1));

        // A std::list keeps element addresses fixed, which the stored map and the kept set rely on
        // to find each message's original bytes.
        std::list<TagMsgFields> messages;
        std::unordered_map<const TagMsgFields*, std::string_view> stored;
        for (size_t i = 2; i < r.Size(); ++i) {
            const std::string_view bytes = ReplyText(r.At(i));
            TagMsgFields& m = messages.emplace_back();
            StoredParts parts;
            // A record that does not split still takes a place, as an empty message, so positions
            // match the reply.
            if (SplitStored(bytes, parts)) {
                DecodeMessage(parts.body, m);
                m.senderServer = coord_.OriginIndex(parts.sender);
            }
            stored.emplace(&m, bytes);
        }
        TagMsgList list;
        list.Restore(messages, DecodeColumns(order));
        TagMsgFields scratch;
        // The message the operation takes lands in scratch and reaches record only once the result
        // is settled.
        const R result = op(list, scratch);

        std::vector<const TagMsgFields*> left;
        list.CopyMessages(left);
        const std::string newOrder = EncodeColumns(list.OrderColumns());
        std::vector<std::string> items;
        items.reserve(left.size());
        std::unordered_set<const TagMsgFields*> kept;
        // Changed when the order, the count, or any re-encoded message differs from what was read;
        // otherwise no write is needed.
        bool changed = newOrder != order || left.size() + 2 != r.Size();
        for (size_t i = 0; i < left.size(); ++i) {
            const TagMsgFields& m = *left[i];
            kept.insert(&m);
            auto it = stored.find(&m);
            std::string depositor = coord_.Instance();
            StoredParts parts;
            // A surviving message keeps its original depositor; one that was not there before gets
            // this instance.
            if (it != stored.end() && SplitStored(it->second, parts))
                depositor.assign(parts.depositor);
            items.push_back(EncodeStored(depositor, coord_.OriginName(m.senderServer), m));
            if (!changed && items.back() != ReplyText(r.At(i + 2))) changed = true;
        }
        // The message a receive took: the one of the original queue that is gone.
        std::string heldValue;
        const bool took = record != nullptr && static_cast<bool>(result);
        if (took && !heldField.empty()) {
            // The held entry is the first original message no longer in the queue, after the token
            // and the queue key, so reaping can put it back.
            for (const auto& [node, bytes] : stored) {
                if (kept.count(node) == 0) {
                    heldValue = "q" + token + "\n" + key_ + "\n" + std::string(bytes);
                    break;
                }
            }
        }
        if (!changed) {
            // A receive that found nothing releases what the line held before.
            if (record != nullptr && !took && !heldField.empty())
                link.Command({"HDEL", held, heldField}, deadline);
            if (took) record->CopyFrom(scratch);
            return result;
        }
        const std::string_view heldArg = took ? std::string_view(heldField) : std::string_view();
        std::vector<std::string_view> args{version, newOrder, heldArg, heldValue};
        for (const std::string& item : items)
            args.push_back(item);
        RedisReply w = link.Script(SharedScript(scripts::kWriteQueue), {key_, held}, args, deadline);
        // With no answer, whether the write happened is unknown; the token is recorded so the
        // line's next take settles it.
        if (!w && took && !heldField.empty()) TakeUnanswered(coord_, line_, token);
        if (!w.Ok()) return failed;
        // 1 means the version still matched and the copy was written; anything else means another
        // server wrote first, so read and decide again.
        if (w.Integer() == 1) {
            if (took) record->CopyFrom(scratch);
            return result;
        }
        // Gives up only after the conflict deadline, thirty seconds past the Redis wait.
        if (Passed(ConflictDeadline(deadline))) return failed;
        BackOff(attempt);
    }
}

int SharedQueue::Add(const TagMsgFields& message) {
    const std::string stored =
        EncodeStored(coord_.Instance(), coord_.OriginName(message.senderServer), message);
    // The script gets the queue size limit; a negative answer means it did not add, and
    // TagMsgList::Add then runs on a copy through Update.
    RedisReply r = coord_.Link().Script(SharedScript(scripts::kAdd), {key_},
                                        {std::to_string(MaxMsgNum()), stored}, coord_.Deadline());
    if (!r.Ok()) return 0;
    if (r.Integer() >= 0) return static_cast<int>(r.Integer());
    return Update([&](TagMsgList& q, TagMsgFields&) { return q.Add(message); }, 0, nullptr);
}

bool SharedQueue::PopFront(TagMsgFields& record) {
    // Line -1 passes an empty field and no token, so nothing is held.
    const std::string field = line_ >= 0 ? std::to_string(line_) : "";
    std::string token;
    if (line_ >= 0) {
        SettleTakes(coord_, line_);
        token = BeginTake(coord_, line_);
    }
    RedisReply r = coord_.Link().Script(SharedScript(scripts::kPopFront), {key_, coord_.HeldKey()},
                                        {field, "q" + token}, coord_.Deadline());
    // An unanswered pop leaves its token to be settled at the line's next take.
    if (!r && line_ >= 0) TakeUnanswered(coord_, line_, token);
    if (!r.Ok() || r.IsNil()) return false;
    StoredParts parts;
    TagMsgFields message;
    if (SplitStored(r.Text(), parts)) {
        // A record that does not split still answers true, with an empty message.
        DecodeMessage(parts.body, message);
        message.senderServer = coord_.OriginIndex(parts.sender);
    }
    record.CopyFrom(message);
    return true;
}

bool SharedQueue::PopForType(const TagVar& type, TagMsgFields& record) {
    return Update([&](TagMsgList& q, TagMsgFields& s) { return q.PopForType(type, s); }, false,
                  &record);
}

bool SharedQueue::PopForField(int index, const TagVar& value, TagMsgFields& record) {
    return Update([&](TagMsgList& q, TagMsgFields& s) { return q.PopForField(index, value, s); },
                  false, &record);
}

bool SharedQueue::PopFor2Field(int index1, const TagVar& value1, bool orMatch, int index2,
                               const TagVar& value2, TagMsgFields& record) {
    return Update(
        [&](TagMsgList& q, TagMsgFields& s) {
            return q.PopFor2Field(index1, value1, orMatch, index2, value2, s);
        },
        false, &record);
}

bool SharedQueue::Peek(int index, const TagVar& value, TagMsgFields& record) {
    TagMsgFields scratch;
    // No record is passed, so peeking holds nothing; the copy is captured outside the lambda and
    // handed over only when found.
    const bool found = Update(
        [&](TagMsgList& q, TagMsgFields&) { return q.Peek(index, value, scratch); }, false,
        nullptr);
    if (found) record.CopyFrom(scratch);
    return found;
}

int SharedQueue::Modify(int index, const TagVar& value, int setIndex, const TagVar& newValue) {
    return Update(
        [&](TagMsgList& q, TagMsgFields&) { return q.Modify(index, value, setIndex, newValue); },
        0, nullptr);
}

int SharedQueue::RemoveAll() {
    RedisReply r = coord_.Link().Script(SharedScript(scripts::kRemoveAll), {key_}, {},
                                        coord_.Deadline());
    return r.Ok() ? static_cast<int>(r.Integer()) : 0;
}

int SharedQueue::RemoveFrom(int line) {
    return Update([&](TagMsgList& q, TagMsgFields&) { return q.RemoveFrom(line); }, 0, nullptr);
}

int SharedQueue::RemoveForType(const TagVar& type) {
    return Update([&](TagMsgList& q, TagMsgFields&) { return q.RemoveForType(type); }, 0, nullptr);
}

int SharedQueue::RemoveForField(int index, const TagVar& value) {
    return Update([&](TagMsgList& q, TagMsgFields&) { return q.RemoveForField(index, value); }, 0,
                  nullptr);
}

int SharedQueue::Count() {
    // Plain LLEN; 0 also when Redis was not reached.
    RedisReply r = coord_.Link().Command({"LLEN", key_}, coord_.Deadline());
    return r.Ok() ? static_cast<int>(r.Integer()) : 0;
}

int SharedQueue::CountForType(const TagVar& type) {
    return Update([&](TagMsgList& q, TagMsgFields&) { return q.CountForType(type); }, 0, nullptr);
}

int SharedQueue::CountForField(int index, const TagVar& value) {
    return Update([&](TagMsgList& q, TagMsgFields&) { return q.CountForField(index, value); }, 0,
                  nullptr);
}

int SharedQueue::JoinValues(int matchIndex, const TagVar& value, int takeIndex,
                            std::string& text) {
    return Update(
        [&](TagMsgList& q, TagMsgFields&) {
            return q.JoinValues(matchIndex, value, takeIndex, text);
        },
        0, nullptr);
}

int SharedQueue::CountDistinct(int index, TagVar& map) {
    return Update([&](TagMsgList& q, TagMsgFields&) { return q.CountDistinct(index, map); }, 0,
                  nullptr);
}

int SharedQueue::SetOrderBy(int index, int order) {
    // The same index range that DecodeColumns keeps, so a stored order never loses a column when
    // read back.
    if (index < -1 || index >= TagMsgFields::kMaxFields) return -1;
    return Update([&](TagMsgList& q, TagMsgFields&) { return q.SetOrderBy(index, order); }, 0,
                  nullptr);
}

}  // namespace coord
