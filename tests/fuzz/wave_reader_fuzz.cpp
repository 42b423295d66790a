// libFuzzer target of the voice-file reader: any bytes as a voice file, read as every
// voice operation reads it (the data reader into a small and a whole-file buffer, the
// speech-unit analysis and the rendering append). Nothing may crash, over-read or hang.
// Build and run: see docs/voice-files.md.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "media/voice_units.h"
#include "media/wave_file.h"

namespace {

bool Prepare() {
    char dir[] = "/tmp/windrelle_wave_fuzz_XXXXXX";
    if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) std::abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = Prepare();
    (void)prepared;
    if (std::FILE* f = std::fopen("fuzz.wav", "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const media::VoiceLog quiet;
    if (std::FILE* f = std::fopen("fuzz.wav", "rb")) {
        uint8_t small[64];
        int format = 0;
        media::ReadWaveData(f, small, sizeof small, format, quiet);
        std::fclose(f);
    }
    std::vector<uint8_t> whole;
    int format = 0;
    media::LoadVoiceData("fuzz.wav", whole, format, quiet);
    media::FindSpeechUnits(whole, format);
    if (std::FILE* out = std::fopen("out.wav", "w+b")) {
        media::AppendSoundToFile(out, "fuzz.wav", quiet);
        media::AppendSoundToFile(out, "fuzz.wav", quiet);
        std::fclose(out);
    }
    return 0;
}
