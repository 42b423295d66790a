// The line's sound settings and the removal of its temporary voice files.
#include "telephony/line_sound.h"

#include <unistd.h>

#include <cstdio>

#include "platform/native_path.h"

namespace telephony {

LineSound::LineSound(engine::TagTelBasic& owner) : lineNo_(owner.LineNo()) {}

LineSound::~LineSound() {
    char name[1024];
    for (const std::string& dir : dirs) {
        std::snprintf(name, sizeof name, "%st%d%s", dir.c_str(), lineNo_, extension.c_str());
        ::unlink(platform::NativePath(name).c_str());
        std::snprintf(name, sizeof name, "%stts%d%s", dir.c_str(), lineNo_, extension.c_str());
        ::unlink(platform::NativePath(name).c_str());
    }
}

}  // namespace telephony
