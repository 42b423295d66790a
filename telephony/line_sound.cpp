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

void LineSound::OnNestedRunStart(engine::TagTelBasic&) {
    saved_.push_back({dirs, current, breakFlag, endKey, timeoutVoice, extension});
}

void LineSound::OnNestedRunEnd(engine::TagTelBasic&) {
    // Made during the nested run: nothing was saved, the nested settings stay.
    if (saved_.empty()) return;
    Saved& s = saved_.back();
    dirs = std::move(s.dirs);
    current = s.current;
    breakFlag = s.breakFlag;
    endKey = std::move(s.endKey);
    timeoutVoice = std::move(s.timeoutVoice);
    extension = std::move(s.extension);
    saved_.pop_back();
}

}  // namespace telephony
