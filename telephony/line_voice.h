// The voice state of a line beside its sound settings (line_sound.h): play-to-file mode,
// the star-to-point setting of received keys, and the line's memory voices. Created with
// their initial values on first use, so a reloaded script starts afresh; belongs to the
// line's script thread (the memory voice table has its own lock).
//
// Also the names every voice built-in derives from the settings: a voice file resolved
// under the current language's directory, and the line's rendering file "%st%d%s".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/line_extension.h"
#include "engine/tag_tel_basic.h"
#include "media/mem_vocs.h"
#include "media/wave_file.h"

namespace telephony {

class LineVoice : public engine::InstanceExtension {
  public:
    // The line's (for a function or a nested script, the line's own instance's).
    static LineVoice& Of(engine::TagTelBasic& instance);

    uint8_t playToFile = 0;   // 1: Play and PlayNumber render into the line's file
    uint8_t starToPoint = 1;  // GetKeys: "*" becomes "." (1), or "." becomes "*" (0)
    media::TagMemVocs memVocs;
};

// The full name of voice file name for the line: the current language's sound directory
// and the sound extension by the voice-file rules.
std::string ResolveLineVoice(engine::TagTelBasic& instance, std::string_view name);

// The line's rendering file: <sound directory>t<line number><extension>.
std::string LineOutputFile(engine::TagTelBasic& instance);

// Opens a rendering file (such as the line's) for appending: kept when keep is set and it
// exists, else created empty. Null when it cannot be opened.
std::FILE* OpenLineRendering(const std::string& name, bool keep);

// Play-to-file mode: appends the sound of the resolved voice file path to the line's
// rendering file. The append result; -1 when the rendering file cannot be opened.
int AppendToLineOutput(engine::TagTelBasic& instance, const std::string& path,
                       const media::VoiceLog& log);

// The memory voice of a resolved name: the line's table first, then the shared one.
media::MemVoice FindMemVoice(engine::TagTelBasic& instance, const std::string& path);

}  // namespace telephony
