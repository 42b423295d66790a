// TagNameConfCtrl: joining, leaving, counting, recording and playing rooms by name.
#include "coord/conf_ctrl.h"

#include <cstdarg>
#include <cstdio>

#include "base/format_text.h"
#include "base/log.h"
#include "engine/line_directory.h"
#include "platform/clock.h"

namespace coord {

namespace {

// Interval between checks of whether a waited play has ended.
constexpr uint32_t kPlayPollMs = 100;

void LogTo(engine::ConferenceChannel& channel, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Formats printf-style and hands the text to the channel's own log; the attribute above lets the
// compiler check the arguments against the format.
void LogTo(engine::ConferenceChannel& channel, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = base::FormatTextV(format, args);
    va_end(args);
    channel.Log(text.c_str());
}

// Called when the line host ends: forgets every room without calling any channel.
void DropRoomsOfGoneHost() { TagNameConfCtrl::Process().DropAll(); }

}  // namespace

// Prefixes the line number; text beyond the 320-byte buffer is cut by snprintf.
void RefusingConferenceChannel::Log(const char* text) {
    char line[320];
    std::snprintf(line, sizeof line, "lcnt=%d, %s", lineNo_, text);
    base::WriteRunLog(line);
}

// Built once on first use, which also registers the host-end hook once; it is never deleted, so
// line threads can still use it while statics are destroyed.
TagNameConfCtrl& TagNameConfCtrl::Process() {
    static TagNameConfCtrl* controller = [] {
        engine::AddLineHostEndHook(&DropRoomsOfGoneHost);
        return new TagNameConfCtrl;  // lives to the end of the process, used by line threads
    }();
    return *controller;
}

// A linear scan over all rooms; the caller must hold mutex_.
std::map<std::string, TagMeetRoom>::iterator TagNameConfCtrl::RoomOfLine(int line) {
    for (auto it = rooms_.begin(); it != rooms_.end(); ++it) {
        if (it->second.members.count(line) != 0) return it;
    }
    return rooms_.end();
}

// CreateConfRoom may change both sipRoom (asked as 1) and roomId through its references. If the
// join fails, a room made by this call is closed and forgotten; an older room is kept. Returns the
// member count, -2 when no room could be made, -3 when the join failed.
int TagNameConfCtrl::JoinConf(const std::string& name, int listenOnly, int line,
                              engine::ConferenceChannel& channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = rooms_.find(name);
    bool created = false;
    if (it == rooms_.end()) {
        int sipRoom = 1;
        int roomId = 0;
        const int ret = channel.CreateConfRoom(sipRoom, roomId);
        LogTo(channel, "CreateConfRoom(isSipConf=%d): ret=%d, sess=%d", sipRoom, ret, roomId);
        if (ret < 0) return -2;
        TagMeetRoom room;
        room.name = name;
        room.roomId = roomId;
        room.sipRoom = sipRoom;
        it = rooms_.emplace(name, std::move(room)).first;
        created = true;
    }
    TagMeetRoom& room = it->second;
    const int ret = channel.JoinConfRoom(room.roomId, room.sipRoom, listenOnly);
    LogTo(channel, "JoinConfRoom(sess=%d, isSipConf=%d, isListen=%d): %d", room.roomId,
          room.sipRoom, listenOnly, ret);
    if (ret < 0) {
        if (created) {
            channel.CloseConfRoom(room.roomId, room.sipRoom);
            rooms_.erase(it);
        }
        return -3;
    }
    // A line joining again overwrites its entry, so the count does not grow.
    room.members[line] = TagMeetCh{channel.MemberChannelId(), listenOnly, 0, 0};
    return static_cast<int>(room.members.size());
}

// Copies the ids and removes the member under the lock, then calls the channel without it: the
// member's recording stops, the line leaves, and for the last member the room's recording and play
// stop and the room closes. Returns the room id, 0 when the line was in no room.
int TagNameConfCtrl::ExitConf(int line, engine::ConferenceChannel& channel) {
    int roomId, sipRoom, roomRecord, roomPlay, memberRecord;
    bool closed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = RoomOfLine(line);
        if (it == rooms_.end()) return 0;
        TagMeetRoom& room = it->second;
        roomId = room.roomId;
        sipRoom = room.sipRoom;
        roomRecord = room.recordId;
        roomPlay = room.playId;
        memberRecord = room.members[line].recordId;
        room.members.erase(line);
        closed = room.members.empty();
        if (closed) rooms_.erase(it);
    }
    if (memberRecord != 0) channel.StopConfMemberRecord(memberRecord);
    channel.LeaveConfRoom(roomId, sipRoom);
    if (closed) {
        if (roomRecord != 0) channel.StopConfRoomRecord(roomId, sipRoom, roomRecord);
        if (roomPlay != 0) channel.StopConfRoomPlay(roomId, sipRoom, roomPlay);
        channel.CloseConfRoom(roomId, sipRoom);
        channel.SetLastExitConf(1);
    }
    LogTo(channel, "ExitNameConf (session=%d, isSipConf=%d, isClosed=%d, rec=%d, play=%d)",
          roomId, sipRoom, closed ? 1 : 0, roomRecord, roomPlay);
    return roomId;
}

int TagNameConfCtrl::GetConfNum(const std::string& name, engine::TagVar& map) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = rooms_.find(name);
    if (it == rooms_.end()) return 0;
    if (!map.IsReadOnly()) {
        engine::TagVar key;
        // The map gets line number := listen only for each member; existing entries for other keys
        // stay.
        for (const auto& [line, member] : it->second.members) {
            key.SetInt(line);
            map.Element(key).SetInt(member.listenOnly);
        }
    }
    return static_cast<int>(it->second.members.size());
}

int TagNameConfCtrl::IsInConf(int line, std::string& name, int& listenOnly) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = RoomOfLine(line);
    if (it == rooms_.end()) {
        name.clear();
        listenOnly = 0;
        return 0;
    }
    name = it->second.name;
    listenOnly = it->second.members[line].listenOnly;
    return 1;
}

// Returns the recording id, -1 without the room, -2 when it is already recording, -3 when the
// start failed or gave id 0.
int TagNameConfCtrl::RecConf(const std::string& name, const std::string& file,
                             engine::ConferenceChannel& channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = rooms_.find(name);
    if (it == rooms_.end()) return -1;
    TagMeetRoom& room = it->second;
    if (room.recordId != 0) return -2;
    int id = 0;
    const int ret = channel.StartConfRoomRecord(room.roomId, room.sipRoom, file.c_str(), id);
    if (ret < 0 || id == 0) return -3;
    room.recordId = id;
    return id;
}

// While the member records, returns the ticks since it started: started at 1000, now 4500 gives
// 3500. Unsigned subtraction keeps this right across a counter wrap. An empty file starts nothing
// and returns 0; a missing room or member gives -1.
int TagNameConfCtrl::RecConfCh(const std::string& name, int line, const std::string& file,
                               engine::ConferenceChannel& channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = rooms_.find(name);
    if (it == rooms_.end()) return -1;
    auto member = it->second.members.find(line);
    if (member == it->second.members.end()) return -1;
    TagMeetCh& ch = member->second;
    const uint32_t now = platform::ProcessClock().TickCount();
    if (ch.recordId != 0) return static_cast<int>(now - ch.recordStart);
    if (file.empty()) return 0;
    int id = 0;
    const int ret = channel.StartConfMemberRecord(ch.channelId, file.c_str(), id);
    if (ret < 0 || id == 0) return -3;
    ch.recordId = id;
    ch.recordStart = now;
    return 0;
}

// The play starts under the lock; the wait runs without it. The wait ends on abort, going offline,
// stop() or a reported end, and the play is then stopped in every case. Returns the play id with
// or without wait; -1, -2 or -3 as for RecConf.
int TagNameConfCtrl::PlayConf(const std::string& name, const std::string& file, bool wait,
                              engine::ConferenceChannel& channel,
                              const std::function<bool()>& stop) {
    int roomId, sipRoom, playId = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = rooms_.find(name);
        if (it == rooms_.end()) return -1;
        TagMeetRoom& room = it->second;
        if (room.playId != 0) return -2;
        const int ret = channel.StartConfRoomPlay(room.roomId, room.sipRoom, file.c_str(), playId);
        if (ret < 0 || playId == 0) return -3;
        room.playId = playId;
        roomId = room.roomId;
        sipRoom = room.sipRoom;
    }
    if (!wait) return playId;
    platform::Clock& clock = platform::ProcessClock();
    while (!channel.IsAbort() && channel.IsOnline() && !stop()) {
        if (channel.IsConfRoomPlayEnd(roomId, sipRoom, playId) != 0) break;
        clock.SleepMs(kPlayPollMs);
    }
    channel.StopConfRoomPlay(roomId, sipRoom, playId);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = rooms_.find(name);
    // The id is cleared only if the room still carries this play, since the room may have gone or
    // been remade under the name during the wait.
    if (it != rooms_.end() && it->second.playId == playId) it->second.playId = 0;
    return playId;
}

void TagNameConfCtrl::DropAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    rooms_.clear();
}

int TagNameConfCtrl::RoomCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(rooms_.size());
}

}  // namespace coord
