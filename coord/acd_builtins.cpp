// The ACD built-ins over the process's ACD list (coord/acd_list.h). Messages are composed
// and received through the calling line's current message. A group name is the text
// buffer of its argument cell (the text of a string value). Ticks come from the
// process clock, so tests can order groups without waiting; with the shared back-end the
// list is in Redis and its ticks come from Redis's clock (coord/shared_coord.h).
#include <algorithm>
#include <string_view>

#include "coord/acd_list.h"
#include "coord/coord_oper.h"
#include "coord/line_coord.h"
#include "platform/clock.h"

namespace coord {
namespace {

uint32_t Now() { return platform::ProcessClock().TickCount(); }

class AcdOper : public CoordOper {
  public:
    using CoordOper::CoordOper;

  protected:
    TagMsgFields& CurMsg() { return LineCoord::Of(Instance()).curMsg; }
    std::string_view GroupName(size_t i) { return std::string_view(Arg(i).Text()); }
};

// AcdListSend(group, fieldCount)
class TagAcdListSend final : public AcdOper {
  public:
    using AcdOper::AcdOper;
    int Run() override {
        TagMsgFields& msg = CurMsg();
        msg.count = std::clamp(IntArg(1), 0, TagMsgFields::kMaxFields);
        if (SharedCoord* shared = Shared()) return shared->AcdSend(GroupName(0), msg);
        return TagAcdList::Process().Send(GroupName(0), msg, Now());
    }
};

// AcdListNum(group)
class TagAcdListNum final : public AcdOper {
  public:
    using AcdOper::AcdOper;
    int Run() override {
        if (SharedCoord* shared = Shared()) return shared->AcdNum(GroupName(0));
        return TagAcdList::Process().Num(GroupName(0));
    }
};

// AcdListRead()
class TagAcdListRead final : public AcdOper {
  public:
    using AcdOper::AcdOper;
    int Run() override {
        if (SharedCoord* shared = Shared()) return shared->AcdRead(Line().LineNo(), CurMsg());
        return TagAcdList::Process().Read(Line().LineNo(), Now(), CurMsg());
    }
};

// AcdListRecv(fieldIndex, value)
class TagAcdListRecv final : public AcdOper {
  public:
    using AcdOper::AcdOper;
    int Run() override {
        if (SharedCoord* shared = Shared()) {
            LineCoord::Of(Instance()).sharedHolder = Line().LineNo();
            return shared->AcdRecv(Line().LineNo(), IntArg(0), Arg(1), CurMsg());
        }
        return TagAcdList::Process().Recv(Line().LineNo(), IntArg(0), Arg(1), Now(), CurMsg());
    }
};

// AcdListClear(fieldIndex, value)
class TagAcdListClear final : public AcdOper {
  public:
    using AcdOper::AcdOper;
    int Run() override {
        if (SharedCoord* shared = Shared()) return shared->AcdClear(IntArg(0), Arg(1));
        return TagAcdList::Process().Clear(IntArg(0), Arg(1));
    }
};

// AcdListWrite(index, value, setIndex, newValue)
class TagAcdListWrite final : public AcdOper {
  public:
    using AcdOper::AcdOper;
    int Run() override {
        if (SharedCoord* shared = Shared())
            return shared->AcdWrite(IntArg(0), Arg(1), IntArg(2), Arg(3));
        return TagAcdList::Process().Write(IntArg(0), Arg(1), IntArg(2), Arg(3));
    }
};

const engine::BuiltinEntry kEntries[] = {
    {"AcdListSend(", engine::MakeBuiltin<TagAcdListSend>},
    {"AcdListRead(", engine::MakeBuiltin<TagAcdListRead>},
    {"AcdListWrite(", engine::MakeBuiltin<TagAcdListWrite>},
    {"AcdListRecv(", engine::MakeBuiltin<TagAcdListRecv>},
    {"AcdListClear(", engine::MakeBuiltin<TagAcdListClear>},
    {"AcdListNum(", engine::MakeBuiltin<TagAcdListNum>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace coord
