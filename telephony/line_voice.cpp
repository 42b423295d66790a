// The line's voice state and the names derived from its sound settings.
#include "telephony/line_voice.h"

#include <cstdio>

#include "media/voice_names.h"
#include "platform/native_path.h"
#include "telephony/line_sound.h"

namespace telephony {

// Each line keeps one LineVoice, so memVocs and the two mode flags are shared by the line's
// functions and nested scripts.
LineVoice& LineVoice::Of(engine::TagTelBasic& instance) {
    return engine::LineExtension<LineVoice>(instance);
}

std::string ResolveLineVoice(engine::TagTelBasic& instance, std::string_view name) {
    auto& sound = LineSound::Of(instance);
    // The name resolves against dirs[current], so changing current from 0 to 2 switches the
    // directory that every voice name comes from.
    return media::ResolveVoiceName(name, sound.dirs[sound.current], sound.extension);
}

std::string LineOutputFile(engine::TagTelBasic& instance) {
    auto& sound = LineSound::Of(instance);
    return sound.dirs[sound.current] + "t" + std::to_string(instance.LineInstance().LineNo()) +
           sound.extension;
}

std::FILE* OpenLineRendering(const std::string& name, bool keep) {
    const std::string native = platform::NativePath(name);
    // "r+b" updates an existing file without truncating it. When that fails, or keep is clear,
    // "w+b" creates or truncates the file.
    std::FILE* f = keep ? std::fopen(native.c_str(), "r+b") : nullptr;
    if (f == nullptr) f = std::fopen(native.c_str(), "w+b");
    return f;
}

int AppendToLineOutput(engine::TagTelBasic& instance, const std::string& path,
                       const media::VoiceLog& log) {
    std::FILE* out = OpenLineRendering(LineOutputFile(instance), true);
    if (out == nullptr) return -1;
    const int result = media::AppendSoundToFile(out, path, log);
    std::fclose(out);
    return result;
}

media::MemVoice FindMemVoice(engine::TagTelBasic& instance, const std::string& path) {
    // A memory voice in the line's own table shadows a shared voice with the same path.
    if (media::MemVoice voice = LineVoice::Of(instance).memVocs.Find(path)) return voice;
    return media::SharedMemVocs().Find(path);
}

}  // namespace telephony
