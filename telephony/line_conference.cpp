// The conference operations of a line's channel, for the conference built-ins: a handle
// that forwards engine::ConferenceChannel to the line's TagKvCall, made by the finder this
// file installs at static initialisation.
#include <memory>
#include <string>

#include "engine/conference_channel.h"
#include "engine/tag_tel_basic.h"
#include "telephony/kv_call.h"

namespace telephony {
namespace {

class LineConference final : public engine::ConferenceChannel {
  public:
    explicit LineConference(TagKvCall& call) : call_(call) {}

    int CreateConfRoom(int& sipRoom, int& roomId) override {
        return call_.CreateConfRoom(sipRoom, roomId);
    }
    int JoinConfRoom(int roomId, int sipRoom, int listenOnly) override {
        return call_.JoinConfRoom(roomId, sipRoom, listenOnly);
    }
    int LeaveConfRoom(int roomId, int sipRoom) override {
        return call_.LeaveConfRoom(roomId, sipRoom);
    }
    int CloseConfRoom(int roomId, int sipRoom) override {
        return call_.CloseConfRoom(roomId, sipRoom);
    }
    int StartConfRoomRecord(int roomId, int sipRoom, const char* file, int& recordId) override {
        return call_.StartConfRoomRecord(roomId, sipRoom, file, recordId);
    }
    int StopConfRoomRecord(int roomId, int sipRoom, int recordId) override {
        return call_.StopConfRoomRecord(roomId, sipRoom, recordId);
    }
    int StartConfMemberRecord(int memberChannel, const char* file, int& recordId) override {
        return call_.StartConfMemberRecord(memberChannel, file, recordId);
    }
    int StopConfMemberRecord(int recordId) override {
        return call_.StopConfMemberRecord(recordId);
    }
    int StartConfRoomPlay(int roomId, int sipRoom, const char* file, int& playId) override {
        return call_.StartConfRoomPlay(roomId, sipRoom, file, playId);
    }
    int IsConfRoomPlayEnd(int roomId, int sipRoom, int playId) override {
        return call_.IsConfRoomPlayEnd(roomId, sipRoom, playId);
    }
    int StopConfRoomPlay(int roomId, int sipRoom, int playId) override {
        return call_.StopConfRoomPlay(roomId, sipRoom, playId);
    }
    // The member's id in the conference stack: the channel's external media channel.
    int MemberChannelId() override { return call_.mediaChannel; }
    void SetLastExitConf(int flag) override { call_.lastExitConf = flag; }
    bool IsOnline() override { return call_.IsOnline(); }
    bool IsAbort() override { return call_.IsAbort(); }
    void Log(const char* text) override { call_.WriteLog(text); }
    // Voice file names are handed on as given until the voice file rules resolve them.
    std::string VoiceFile(const std::string& name) override { return name; }

  private:
    TagKvCall& call_;
};

std::unique_ptr<engine::ConferenceChannel> FindLineConference(engine::TagTelBasic& line) {
    TagKvCall* call = KvCallOf(line);
    if (call == nullptr) return nullptr;
    return std::make_unique<LineConference>(*call);
}

[[maybe_unused]] const bool kFinderInstalled = [] {
    engine::SetConferenceChannelFinder(&FindLineConference);
    return true;
}();

}  // namespace
}  // namespace telephony
