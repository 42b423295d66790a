// The speech engine on the loudspeaker: a `TagTTS` (tts.h) that renders the text through
// the process's speech engine (speech_engine.h) into a temporary 8 kHz 16-bit WAV file and
// plays that with a sound-card player of the given devices.
//
// Threads: Speak starts a worker that waits for the speech thread and then starts the
// player; IsSpeaking may be polled meanwhile. Destroying the object stops the worker (its
// request is dropped), the player, and removes the file.
#pragma once

#include <memory>

#include "media/sound_devices.h"
#include "media/tts.h"

namespace media {

// A loudspeaker voice that plays through devices (which must outlive it).
std::unique_ptr<TagTTS> NewSpeechTTS(SoundDevices& devices);

}  // namespace media
