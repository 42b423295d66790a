// The line's voice state and the names derived from its sound settings.
#include "telephony/line_voice.h"

#include <cstdio>

#include "media/voice_names.h"
#include "telephony/line_sound.h"

namespace telephony {

LineVoice& LineVoice::Of(engine::TagTelBasic& instance) {
    return engine::LineExtension<LineVoice>(instance);
}

std::string ResolveLineVoice(engine::TagTelBasic& instance, std::string_view name) {
    auto& sound = LineSound::Of(instance);
    return media::ResolveVoiceName(name, sound.dirs[sound.current], sound.extension);
}

std::string LineOutputFile(engine::TagTelBasic& instance) {
    auto& sound = LineSound::Of(instance);
    return sound.dirs[sound.current] + "t" + std::to_string(instance.LineInstance().LineNo()) +
           sound.extension;
}

media::MemVoice FindMemVoice(engine::TagTelBasic& instance, const std::string& path) {
    if (media::MemVoice voice = LineVoice::Of(instance).memVocs.Find(path)) return voice;
    return media::SharedMemVocs().Find(path);
}

}  // namespace telephony
