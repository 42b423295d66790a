// The conference operations of a line's channel, as the conference built-ins use them.
// The channel classes live above the engine; the folder that owns them installs a finder
// that answers the operations of a line's channel. Without a finder, or for a line
// without a channel, there are none, and the built-ins behave as with a channel that
// refuses every operation.
//
// Threads. The operations of a line are asked for and used on that line's own thread; a
// handle lives for one built-in's run.
#pragma once

#include <memory>
#include <string>

namespace engine {

class TagTelBasic;

class ConferenceChannel {
  public:
    virtual ~ConferenceChannel() = default;

    // All answer int, negative for failure; out arguments receive ids.
    virtual int CreateConfRoom(int& sipRoom, int& roomId) = 0;
    virtual int JoinConfRoom(int roomId, int sipRoom, int listenOnly) = 0;
    virtual int LeaveConfRoom(int roomId, int sipRoom) = 0;
    virtual int CloseConfRoom(int roomId, int sipRoom) = 0;
    virtual int StartConfRoomRecord(int roomId, int sipRoom, const char* file, int& recordId) = 0;
    virtual int StopConfRoomRecord(int roomId, int sipRoom, int recordId) = 0;
    virtual int StartConfMemberRecord(int memberChannel, const char* file, int& recordId) = 0;
    virtual int StopConfMemberRecord(int recordId) = 0;
    virtual int StartConfRoomPlay(int roomId, int sipRoom, const char* file, int& playId) = 0;
    // Non-zero when the play has ended.
    virtual int IsConfRoomPlayEnd(int roomId, int sipRoom, int playId) = 0;
    virtual int StopConfRoomPlay(int roomId, int sipRoom, int playId) = 0;

    // The channel's own id as a conference member.
    virtual int MemberChannelId() = 0;
    // The last-exit-conference flag of the channel.
    virtual void SetLastExitConf(int flag) = 0;
    // Whether a call is connected, and whether the channel's abort flag is set (waits end).
    virtual bool IsOnline() = 0;
    virtual bool IsAbort() = 0;
    // A line of the channel's log ("lcnt=%d, %s").
    virtual void Log(const char* text) = 0;
    // A voice file name as the line resolves it (sound directory and extension).
    virtual std::string VoiceFile(const std::string& name) = 0;
};

// Makes a handle on the conference operations of the line's channel (line: the line's
// main instance) for the duration of one built-in, or null when it has none.
using ConferenceChannelFinder = std::unique_ptr<ConferenceChannel> (*)(TagTelBasic& line);
// Installs finder (null: none) and answers the one it replaces.
ConferenceChannelFinder SetConferenceChannelFinder(ConferenceChannelFinder finder);
std::unique_ptr<ConferenceChannel> FindConferenceChannel(TagTelBasic& line);

}  // namespace engine
