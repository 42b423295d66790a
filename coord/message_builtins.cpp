// The message built-ins: sending, receiving, clearing, counting, reading and changing
// messages of the lines' and the global queues, and the fields of the line's current
// message. Queue addressing and its -1 / -2 / -3 results are WithQueue's
// (coord/line_coord.h); the Recv family sets its ok argument to 0 before anything else.
#include <algorithm>
#include <string>

#include "coord/coord_oper.h"
#include "coord/line_coord.h"

namespace coord {
namespace {

using engine::TagVar;

// Base of the built-ins that address a queue by their first two arguments.
class QueueOper : public CoordOper {
  public:
    using CoordOper::CoordOper;

  protected:
    TagMsgFields& CurMsg() { return LineCoord::Of(Instance()).curMsg; }
    template <class F>
    int OnQueue(F&& use) {
        const int lineNo = Line().LineNo();
        if (IntArg(0) < 0 && Shared() != nullptr) LineCoord::Of(Instance()).sharedHolder = lineNo;
        return WithQueue(IntArg(0), IntArg(1), lineNo, std::forward<F>(use));
    }
    // The outputs of a successful receive: sender, type (when typeArg is not -1), field 0,
    // field count, ok.
    void SetReceived(int senderArg, int typeArg, int firstArg, int countArg, int okArg) {
        const TagMsgFields& msg = CurMsg();
        Arg(senderArg).SetInt(msg.senderLine);
        if (typeArg >= 0) Arg(typeArg).Assign(msg.type);
        Arg(firstArg).Assign(msg.fields[0]);
        Arg(countArg).SetInt(msg.count);
        Arg(okArg).SetInt(1);
    }
};

// SendMsg(line, queue, type, fieldCount)
class TagSendMsg final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        TagMsgFields& msg = CurMsg();
        msg.senderLine = Line().LineNo();
        msg.senderServer = 0;
        msg.type.Assign(Arg(2));
        msg.count = std::clamp(IntArg(3), 0, TagMsgFields::kMaxFields);
        return OnQueue([&msg](auto& q) { return q.Add(msg); });
    }
};

// RecvMsg(line, queue, out sender, out type, out firstField, out fieldCount, out ok)
class TagRecvMsg final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        Arg(6).SetInt(0);
        TagMsgFields& msg = CurMsg();
        const int r = OnQueue([&msg](auto& q) { return q.PopFront(msg) ? 1 : 0; });
        if (r == 1) SetReceived(2, 3, 4, 5, 6);
        return r;
    }
};

// RecvMsgForType(line, queue, type, out sender, out firstField, out fieldCount, out ok)
class TagRecvMsgForType final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        Arg(6).SetInt(0);
        TagMsgFields& msg = CurMsg();
        TagVar& type = Arg(2);
        const int r =
            OnQueue([&](auto& q) { return q.PopForType(type, msg) ? 1 : 0; });
        if (r == 1) SetReceived(3, -1, 4, 5, 6);
        return r;
    }
};

// RecvMsgForField(line, queue, fieldIndex, value, out sender, out type, out firstField,
//                 out fieldCount, out ok)
class TagRecvMsgForField final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        Arg(8).SetInt(0);
        TagMsgFields& msg = CurMsg();
        const int index = IntArg(2);
        TagVar& value = Arg(3);
        const int r =
            OnQueue([&](auto& q) { return q.PopForField(index, value, msg) ? 1 : 0; });
        if (r == 1) SetReceived(4, 5, 6, 7, 8);
        return r;
    }
};

// RecvMsgFor2Field(line, queue, index1, value1, or, index2, value2, out sender, out type,
//                  out firstField, out fieldCount, out ok)
class TagRecvMsgFor2Field final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        Arg(11).SetInt(0);
        TagMsgFields& msg = CurMsg();
        const int index1 = IntArg(2);
        TagVar& value1 = Arg(3);
        const bool orMatch = IntArg(4) != 0;
        const int index2 = IntArg(5);
        TagVar& value2 = Arg(6);
        const int r = OnQueue([&](auto& q) {
            return q.PopFor2Field(index1, value1, orMatch, index2, value2, msg) ? 1 : 0;
        });
        if (r == 1) SetReceived(7, 8, 9, 10, 11);
        return r;
    }
};

// ClearMsg(line, queue)
class TagClearMsg final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        return OnQueue([](auto& q) { return q.RemoveAll(); });
    }
};

// ClearMsgFrom(line, queue, senderLine)
class TagClearMsgFrom final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        const int sender = IntArg(2);
        return OnQueue([sender](auto& q) { return q.RemoveFrom(sender); });
    }
};

// ClearMsgForType(line, queue, type)
class TagClearMsgForType final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        TagVar& type = Arg(2);
        return OnQueue([&type](auto& q) { return q.RemoveForType(type); });
    }
};

// ClearMsgForField(line, queue, fieldIndex, value)
class TagClearMsgForField final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        const int index = IntArg(2);
        TagVar& value = Arg(3);
        return OnQueue([&](auto& q) { return q.RemoveForField(index, value); });
    }
};

// GetMsgNum(line, queue, out count)
class TagGetMsgNum final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        TagVar& out = Arg(2);
        return OnQueue([&out](auto& q) {
            const int n = q.Count();
            out.SetInt(n);
            return n;
        });
    }
};

// GetMsgNumForType(line, queue, type, out count)
class TagGetMsgNumForType final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        TagVar& type = Arg(2);
        TagVar& out = Arg(3);
        return OnQueue([&](auto& q) {
            const int n = q.CountForType(type);
            out.SetInt(n);
            return n;
        });
    }
};

// GetMsgNumForField(line, queue, fieldIndex, value, out count)
class TagGetMsgNumForField final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        const int index = IntArg(2);
        TagVar& value = Arg(3);
        TagVar& out = Arg(4);
        return OnQueue([&](auto& q) {
            const int n = q.CountForField(index, value);
            out.SetInt(n);
            return n;
        });
    }
};

// CountMsg(line, queue, fieldIndex, map)
class TagCountMsg final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        const int index = IntArg(2);
        TagVar& map = Arg(3);
        return OnQueue([&](auto& q) { return q.CountDistinct(index, map); });
    }
};

// ReadMsg(line, queue, index, value, out sender, out type)
class TagReadMsg final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        TagMsgFields& msg = CurMsg();
        const int index = IntArg(2);
        TagVar& value = Arg(3);
        const int r = OnQueue([&](auto& q) { return q.Peek(index, value, msg) ? 1 : 0; });
        if (r == 1) {
            Arg(4).SetInt(msg.senderLine);
            Arg(5).Assign(msg.type);
        }
        return r;
    }
};

// ReadMsgFor(line, queue, matchIndex, value, takeIndex, out text)
class TagReadMsgFor final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        const int matchIndex = IntArg(2);
        TagVar& value = Arg(3);
        const int takeIndex = IntArg(4);
        std::string text;
        const int r = OnQueue(
            [&](auto& q) { return q.JoinValues(matchIndex, value, takeIndex, text); });
        if (r > 0) Arg(5).SetBytes(text.data(), text.size());
        return r;
    }
};

// WriteMsg(line, queue, index, value, setIndex, newValue)
class TagWriteMsg final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        const int index = IntArg(2);
        TagVar& value = Arg(3);
        const int setIndex = IntArg(4);
        TagVar& newValue = Arg(5);
        return OnQueue(
            [&](auto& q) { return q.Modify(index, value, setIndex, newValue); });
    }
};

// SetMsgOrderBy(line, queue, fieldIndex, order)
class TagSetMsgOrderBy final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        const int index = IntArg(2);
        const int order = IntArg(3);
        return OnQueue([=](auto& q) { return q.SetOrderBy(index, order); });
    }
};

bool IsFieldIndex(int index) { return index >= 0 && index < TagMsgFields::kMaxFields; }

// SetMsgField(index, value)
class TagSetMsgField final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        const int index = IntArg(0);
        if (!IsFieldIndex(index)) return kBadQueue;
        CurMsg().fields[index].Assign(Arg(1));
        return 0;
    }
};

// GetMsgField(index, out value)
class TagGetMsgField final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    int Run() override {
        const int index = IntArg(0);
        if (!IsFieldIndex(index)) return kBadQueue;
        Arg(1).Assign(CurMsg().fields[index]);
        return 0;
    }
};

// GetMsgFieldVal(index): the field's value inside an expression.
class TagGetMsgFieldVal final : public QueueOper {
  public:
    using QueueOper::QueueOper;
    ~TagGetMsgFieldVal() override {
        if (value_.Type() == engine::kTypeMap) value_.SetNull();
    }
    engine::TagVar* ValueCell() override { return &value_; }
    int Run() override {
        const int index = IntArg(0);
        if (IsFieldIndex(index)) {
            value_.Assign(CurMsg().fields[index]);
        } else {
            value_.SetNull();
        }
        return 0;
    }

  private:
    TagVar value_;
};

const engine::BuiltinEntry kEntries[] = {
    {"SendMsg(", engine::MakeBuiltin<TagSendMsg>},
    {"RecvMsg(", engine::MakeBuiltin<TagRecvMsg>},
    {"RecvMsgForType(", engine::MakeBuiltin<TagRecvMsgForType>},
    {"RecvMsgForField(", engine::MakeBuiltin<TagRecvMsgForField>},
    {"RecvMsgFor2Field(", engine::MakeBuiltin<TagRecvMsgFor2Field>},
    {"ClearMsg(", engine::MakeBuiltin<TagClearMsg>},
    {"ClearMsgFrom(", engine::MakeBuiltin<TagClearMsgFrom>},
    {"ClearMsgForType(", engine::MakeBuiltin<TagClearMsgForType>},
    {"ClearMsgForField(", engine::MakeBuiltin<TagClearMsgForField>},
    {"GetMsgNum(", engine::MakeBuiltin<TagGetMsgNum>},
    {"GetMsgNumForType(", engine::MakeBuiltin<TagGetMsgNumForType>},
    {"GetMsgNumForField(", engine::MakeBuiltin<TagGetMsgNumForField>},
    {"SetMsgField(", engine::MakeBuiltin<TagSetMsgField>},
    {"GetMsgField(", engine::MakeBuiltin<TagGetMsgField>},
    {"GetMsgFieldVal(", engine::MakeBuiltin<TagGetMsgFieldVal>},
    {"CountMsg(", engine::MakeBuiltin<TagCountMsg>},
    {"ReadMsg(", engine::MakeBuiltin<TagReadMsg>},
    {"ReadMsgFor(", engine::MakeBuiltin<TagReadMsgFor>},
    {"WriteMsg(", engine::MakeBuiltin<TagWriteMsg>},
    {"SetMsgOrderBy(", engine::MakeBuiltin<TagSetMsgOrderBy>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace coord
