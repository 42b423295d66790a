// The computer's speech engine on the loudspeaker: one object per utterance, which
// speaks in the background while the channel polls whether it is still speaking.
// Channels get it from `SoundDevices` (sound_devices.h).
#pragma once

namespace media {

class TagTTS {
  public:
    // Destroying the object ends any speech still going on.
    virtual ~TagTTS() = default;

    // Starts speaking without waiting. With isFile the text names a file to speak (read as
    // markup when isMarkup is set); otherwise the text itself is spoken as Chinese.
    // 0 when speaking started, negative when not.
    virtual int Speak(const char* text, bool isFile, bool isMarkup) = 0;

    virtual bool IsSpeaking() const = 0;
};

}  // namespace media
