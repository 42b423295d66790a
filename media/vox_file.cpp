// .VOX files: Dialogic ADPCM decoding and the WAV copy beside each file (vox_file.h).
#include "media/vox_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "media/wave_file.h"
#include "platform/native_path.h"

namespace media {

namespace {

// Step sizes indexed by the decoder's stepIndex_, which Decode keeps within 0 to 48.
constexpr int kStepSizes[49] = {16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,   50,
                                55,  60,  66,  73,  80,  88,  97,  107, 118, 130, 143,  157,
                                173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449,  494,
                                544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
// Indexed by a nibble's three magnitude bits: values 0 to 3 lower the step index by one, 4 to 7
// raise it by 2 to 8.
constexpr int kStepIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
// The largest 12-bit value, 2047, scales to 20470, inside the 16-bit range.
constexpr int kOutputScale = 10;
// Each byte read becomes two samples of two bytes each, hence the fourfold sample buffer.
constexpr size_t kReadBytes = 64 * 1024;
// Two 16-bit samples per .VOX byte; the WAV data size must fit its 32-bit field.
constexpr uint64_t kMaxVoxBytes = (UINT32_MAX - 64) / 4;

// Numbers temporary names within the process; the process id in the name separates processes.
std::atomic<unsigned> temporaryCount{0};

// -1 when a is older than b, 0 when as old, 1 when newer (modification times).
int CompareTimes(const struct stat& a, const struct stat& b) {
    // Seconds decide; nanoseconds only break ties.
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec < b.st_mtim.tv_sec ? -1 : 1;
    if (a.st_mtim.tv_nsec != b.st_mtim.tv_nsec)
        return a.st_mtim.tv_nsec < b.st_mtim.tv_nsec ? -1 : 1;
    return 0;
}

bool Convert(const std::string& voxPath, uint64_t voxBytes, const std::string& wavPath) {
    if (voxBytes > kMaxVoxBytes) return false;
    std::FILE* in = std::fopen(voxPath.c_str(), "rb");
    if (in == nullptr) return false;
    // A name unique to each call, so two conversions of one file never write the same temporary
    // file.
    const std::string temporary = wavPath + "." + std::to_string(getpid()) + "." +
                                  std::to_string(temporaryCount.fetch_add(1)) + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    const std::string head =
        WaveHeaderBytes(HeaderFor(kVoiceLinear16, static_cast<uint32_t>(voxBytes * 4), true));
    bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
    std::vector<uint8_t> bytes(kReadBytes);
    std::vector<uint8_t> samples(kReadBytes * 4);
    // A fresh decoder per conversion starts the stream at signal 0 and step index 16.
    DialogicAdpcm decoder;
    uint64_t left = voxBytes;
    while (ok && left > 0) {
        const size_t want = left < kReadBytes ? static_cast<size_t>(left) : kReadBytes;
        const size_t got = std::fread(bytes.data(), 1, want, in);
        if (got == 0) break;
        size_t k = 0;
        for (size_t i = 0; i < got; ++i) {
            for (uint8_t nibble : {static_cast<uint8_t>(bytes[i] >> 4),
                                   static_cast<uint8_t>(bytes[i] & 0x0F)}) {
                // Split through uint16_t so a negative sample keeps its two's-complement bytes,
                // low byte first.
                const uint16_t s = static_cast<uint16_t>(decoder.Decode(nibble));
                samples[k++] = static_cast<uint8_t>(s & 0xFF);
                samples[k++] = static_cast<uint8_t>(s >> 8);
            }
        }
        ok = std::fwrite(samples.data(), 1, k, out) == k;
        left -= got;
    }
    // A read that stopped early leaves left above zero and fails the conversion.
    ok = ok && left == 0;  // a file that shrank while read leaves no short copy
    std::fclose(in);
    // fclose runs even after a failure, and its result counts because a buffered write may fail
    // only at close.
    ok = std::fclose(out) == 0 && ok;
    // Renamed only once complete and closed, replacing any older copy.
    if (ok) ok = std::rename(temporary.c_str(), wavPath.c_str()) == 0;
    if (!ok) std::remove(temporary.c_str());
    return ok;
}

}  // namespace

// Each set magnitude bit adds step, step/2 or step/4 to a base of step/8, and bit 8 negates. From
// the initial state, step index 16 gives step 73; nibble 5 gives diff 9 + 73 + 18 = 100, so the
// signal is 100, the output 1000, and the index rises by 4 to 20.
int16_t DialogicAdpcm::Decode(uint8_t nibble) {
    const int step = kStepSizes[stepIndex_];
    int diff = step / 8;
    if ((nibble & 4) != 0) diff += step;
    if ((nibble & 2) != 0) diff += step / 2;
    if ((nibble & 1) != 0) diff += step / 4;
    if ((nibble & 8) != 0) diff = -diff;
    signal_ += diff;
    // The running signal is held to 12 bits before the step index adapts.
    if (signal_ > 2047) signal_ = 2047;
    if (signal_ < -2048) signal_ = -2048;
    stepIndex_ += kStepIndexChange[nibble & 7];
    if (stepIndex_ < 0) stepIndex_ = 0;
    if (stepIndex_ > 48) stepIndex_ = 48;
    return static_cast<int16_t>(signal_ * kOutputScale);
}

bool HasVoxExtension(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string_view end = name.substr(name.size() - 4);
    // OR with 0x20 maps only "V" and "v" to "v" (likewise for "o" and "x"), so the match ignores
    // case.
    return end[0] == '.' && (end[1] | 0x20) == 'v' && (end[2] | 0x20) == 'o' &&
           (end[3] | 0x20) == 'x';
}

std::string VoxWaveName(const std::string& vox) {
    return vox + ".wav";
}

bool RefreshVoxWave(const std::string& vox) {
    const std::string voxPath = platform::NativePath(vox);
    const std::string wavPath = platform::NativePath(VoxWaveName(vox));
    struct stat voxStat {};
    struct stat wavStat {};
    const bool haveWav = ::stat(wavPath.c_str(), &wavStat) == 0;
    // When vox cannot be examined, an existing copy is still reported usable.
    if (::stat(voxPath.c_str(), &voxStat) != 0) return haveWav;
    // A copy as new as vox or newer is kept as it is.
    if (haveWav && CompareTimes(wavStat, voxStat) >= 0) return true;
    return Convert(voxPath, static_cast<uint64_t>(voxStat.st_size), wavPath);
}

}  // namespace media
