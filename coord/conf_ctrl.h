// The book of conference rooms by name: `TagNameConfCtrl` keeps, for the running line
// host, which rooms exist, their channel-side ids and recordings, and which lines are
// members. The media work is done by the channel's conference operations
// (engine/conference_channel.h); a line without them is served by a channel that refuses
// every operation, so rooms cannot be created there.
//
// A room exists from the first successful join for its name until its last member
// leaves, or until the line host goes (the book is then emptied without channel calls:
// the channels go with the host).
//
// Threads. Every operation holds the controller's lock, across the channel calls of a
// join, but not across the channel calls of an exit nor the wait of a play.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "engine/conference_channel.h"
#include "engine/tag_var.h"

namespace coord {

struct TagMeetCh {
    int channelId = 0;         // the member channel's own conference id
    int listenOnly = 0;
    int recordId = 0;          // 0 when not recording
    uint32_t recordStart = 0;  // tick at which the member's recording started
};

struct TagMeetRoom {
    std::string name;
    int roomId = 0;
    int recordId = 0;  // 0 when not recording
    int playId = 0;    // 0 when not playing
    int sipRoom = 0;
    std::map<int, TagMeetCh> members;  // by line number
};

class TagNameConfCtrl {
  public:
    // The controller of this process; emptied whenever the line host goes.
    static TagNameConfCtrl& Process();

    // The results are those of the built-ins of the same names; line is the calling
    // line's number and channel its conference operations.
    int JoinConf(const std::string& name, int listenOnly, int line,
                 engine::ConferenceChannel& channel);
    int ExitConf(int line, engine::ConferenceChannel& channel);
    // map (unless read-only) receives line number := listen only for each member.
    int GetConfNum(const std::string& name, engine::TagVar& map);
    int IsInConf(int line, std::string& name, int& listenOnly);
    int RecConf(const std::string& name, const std::string& file,
                engine::ConferenceChannel& channel);
    int RecConfCh(const std::string& name, int line, const std::string& file,
                  engine::ConferenceChannel& channel);
    // stop tells the wait to end (the line is asked to stop).
    int PlayConf(const std::string& name, const std::string& file, bool wait,
                 engine::ConferenceChannel& channel, const std::function<bool()>& stop);

    // Drops every room (the host is going; no channel is called).
    void DropAll();
    int RoomCount();

  private:
    // The first room in name order that has line as a member, or end().
    std::map<std::string, TagMeetRoom>::iterator RoomOfLine(int line);

    std::mutex mutex_;
    std::map<std::string, TagMeetRoom> rooms_;
};

// A channel that refuses every conference operation (-1, ids 0), for lines whose channel
// has none; its log goes to the run log as the line's.
class RefusingConferenceChannel final : public engine::ConferenceChannel {
  public:
    explicit RefusingConferenceChannel(int lineNo) : lineNo_(lineNo) {}
    int CreateConfRoom(int&, int&) override { return -1; }
    int JoinConfRoom(int, int, int) override { return -1; }
    int LeaveConfRoom(int, int) override { return -1; }
    int CloseConfRoom(int, int) override { return -1; }
    int StartConfRoomRecord(int, int, const char*, int& id) override {
        id = 0;
        return -1;
    }
    int StopConfRoomRecord(int, int, int) override { return -1; }
    int StartConfMemberRecord(int, const char*, int&) override { return -1; }
    int StopConfMemberRecord(int) override { return -1; }
    int StartConfRoomPlay(int, int, const char*, int& id) override {
        id = 0;
        return -1;
    }
    int IsConfRoomPlayEnd(int, int, int) override { return -1; }
    int StopConfRoomPlay(int, int, int) override { return -1; }
    int MemberChannelId() override { return 0; }
    void SetLastExitConf(int) override {}
    bool IsOnline() override { return false; }
    bool IsAbort() override { return false; }
    void Log(const char* text) override;
    std::string VoiceFile(const std::string& name) override { return name; }

  private:
    int lineNo_;
};

}  // namespace coord
