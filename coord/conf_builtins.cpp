// The conference built-ins over the process's room book (coord/conf_ctrl.h), with the
// calling line's own channel. A room is named by its argument's text with quotes, so the
// string "5" and the number 5 name different rooms.
#include <memory>
#include <string>

#include "coord/conf_ctrl.h"
#include "coord/coord_oper.h"

namespace coord {
namespace {

class ConfOper : public CoordOper {
  public:
    using CoordOper::CoordOper;

  protected:
    std::string RoomName(size_t i) { return Arg(i).ToText(true); }
    int LineNo() { return Line().LineNo(); }
    // The calling line's conference operations; a refusing channel when it has none.
    engine::ConferenceChannel& Channel() {
        channel_ = engine::FindConferenceChannel(Line());
        if (!channel_) channel_ = std::make_unique<RefusingConferenceChannel>(LineNo());
        return *channel_;
    }
    // A voice file argument resolved as the line resolves voice files; empty stays empty.
    std::string VoiceFile(size_t i, engine::ConferenceChannel& channel) {
        const std::string name = Arg(i).ToText();
        return name.empty() ? name : channel.VoiceFile(name);
    }
    TagNameConfCtrl& Book() { return TagNameConfCtrl::Process(); }

  private:
    std::unique_ptr<engine::ConferenceChannel> channel_;  // for the run in progress
};

// JoinConf(name, listenOnly)
class TagJoinConf final : public ConfOper {
  public:
    using ConfOper::ConfOper;
    int Run() override { return Book().JoinConf(RoomName(0), IntArg(1), LineNo(), Channel()); }
};

// ExitConf()
class TagExitConf final : public ConfOper {
  public:
    using ConfOper::ConfOper;
    int Run() override { return Book().ExitConf(LineNo(), Channel()); }
};

// GetConfNum(name, map)
class TagGetConfNum final : public ConfOper {
  public:
    using ConfOper::ConfOper;
    int Run() override { return Book().GetConfNum(RoomName(0), Arg(1)); }
};

// IsInConf(line, out name, out listenOnly)
class TagIsInConf final : public ConfOper {
  public:
    using ConfOper::ConfOper;
    int Run() override {
        std::string name;
        int listenOnly = 0;
        const int r = Book().IsInConf(IntArg(0), name, listenOnly);
        Arg(1).SetBytes(name.data(), name.size());
        Arg(2).SetInt(listenOnly);
        return r;
    }
};

// RecConf(name, file)
class TagRecConf final : public ConfOper {
  public:
    using ConfOper::ConfOper;
    int Run() override {
        engine::ConferenceChannel& channel = Channel();
        return Book().RecConf(RoomName(0), VoiceFile(1, channel), channel);
    }
};

// RecConfCh(name, line, file)
class TagRecConfCh final : public ConfOper {
  public:
    using ConfOper::ConfOper;
    int Run() override {
        engine::ConferenceChannel& channel = Channel();
        return Book().RecConfCh(RoomName(0), IntArg(1), VoiceFile(2, channel), channel);
    }
};

// PlayConf(name, file, wait)
class TagPlayConf final : public ConfOper {
  public:
    using ConfOper::ConfOper;
    int Run() override {
        engine::ConferenceChannel& channel = Channel();
        engine::TagTelBasic& line = Line();
        auto stop = [&line, this] {
            engine::RunFlags& flags = line.Flags();
            return flags.closing.Get() || flags.quitRequest.Get() || flags.stop.Get() ||
                   Instance().MainInstance().QuitPending();
        };
        return Book().PlayConf(RoomName(0), VoiceFile(1, channel), IntArg(2) != 0, channel,
                               stop);
    }
};

const engine::BuiltinEntry kEntries[] = {
    {"JoinConf(", engine::MakeBuiltin<TagJoinConf>},
    {"ExitConf(", engine::MakeBuiltin<TagExitConf>},
    {"GetConfNum(", engine::MakeBuiltin<TagGetConfNum>},
    {"IsInConf(", engine::MakeBuiltin<TagIsInConf>},
    {"RecConf(", engine::MakeBuiltin<TagRecConf>},
    {"RecConfCh(", engine::MakeBuiltin<TagRecConfCh>},
    {"PlayConf(", engine::MakeBuiltin<TagPlayConf>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace coord
