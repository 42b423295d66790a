// The line's sound settings and the removal of its temporary voice files.
#include "telephony/line_sound.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/native_path.h"

namespace telephony {

LineSound::LineSound(engine::TagTelBasic& owner) : lineNo_(owner.LineNo()) {}

LineSound::~LineSound() {
    // The files were made under their names as written inside the resolved directory, so only
    // the directory needs the case-blind look-up (once, and it exists): a look-up of each
    // missing file name would read the whole directory, for every line that ends.
    char name[64];
    for (const std::string& dir : dirs) {
        std::string base = dir.empty() ? std::string() : platform::NativePath(dir);
        if (!base.empty() && base.back() != '/') base += '/';
        std::snprintf(name, sizeof name, "t%d", lineNo_);
        ::unlink((base + name + extension).c_str());
        std::snprintf(name, sizeof name, "tts%d", lineNo_);
        ::unlink((base + name + extension).c_str());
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
