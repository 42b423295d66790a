// The sound card's wave input and output on ALSA: `WaveStream`s (wave_stream.h) over an
// ALSA PCM device, each with a notification thread of its own that moves the queued blocks
// to or from the device and gives each one back with a notice.
//
// The ALSA side always runs 16-bit linear samples at the stream's rate and channels; A-law,
// mu-law and 8-bit blocks are converted on the way. A device name is any ALSA PCM name
// ("default", "plughw:1", a name of the operator's asoundrc).
//
// Pacing. Transfers follow the clock the stream is given: an input hands over no more audio
// than the time since Start holds, an output writes at most kOutputLeadMs ahead of it. A real
// device keeps that pace by itself; a device that takes or gives audio at once (the null
// device of a test configuration) is held to it, and a test that passes a ManualClock
// decides exactly how much audio has passed. Reset of an input first takes in everything
// the clock has reached, so a recording stopped at 3 s of the clock holds exactly 3 s.
//
// Errors are numbered like the original platform's wave errors, so log lines read the same.
#pragma once

#include <memory>
#include <string>

#include "media/wave_stream.h"
#include "platform/clock.h"

namespace media {

enum class WaveDirection { kInput, kOutput };

inline constexpr int kWaveErrGeneral = 1;     // a device error
inline constexpr int kWaveErrNoThread = 7;    // the notification thread could not start
inline constexpr int kWaveErrBusy = 4;        // the device is in use
inline constexpr int kWaveErrBadFormat = 32;  // the device or the stream cannot take the format

// How far an output writes ahead of the clock.
inline constexpr int kOutputLeadMs = 100;

// Opens device for direction in format, with notify receiving the notices on the stream's
// thread, paced by clock (which must outlive the stream). Null with *error set when it
// cannot be opened: kWaveErrNoDevice for a device ALSA does not know or cannot find.
std::unique_ptr<WaveStream> OpenAlsaWaveStream(const std::string& device, WaveDirection direction,
                                               const WaveFormat& format, WaveNotify& notify,
                                               platform::Clock& clock, int* error);

// Whether device exists for direction: 0 when it opens, kWaveErrBusy when it exists but is
// in use, kWaveErrNoDevice when it does not (or cannot be reached at all).
int ProbeAlsaDevice(const std::string& device, WaveDirection direction);

}  // namespace media
