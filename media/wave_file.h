// Voice files: the WAV reader and writers every voice operation goes through.
//
// A voice file is either a WAV file of 8 kHz mono telephone audio (format tag 6 A-law or
// 7 mu-law with 8 bits per sample, tag 1 linear PCM with 16 bits) or a headerless file of
// raw A-law bytes. The reader takes any bytes: a file that does not begin with "RIFF" is
// headerless A-law; a RIFF file whose header is truncated, whose chunk sizes point past
// its end, whose sample rate or sample size is not telephone audio, or that has no data
// chunk within the first few chunks, is rejected with a run-log line and a count of 0. It
// never reads past the file or past the caller's buffer.
//
// The writers: the WAV header of a rendered or converted file, appending one voice file's
// sound to a rendering (play-to-file mode, number reading), and turning a raw A-law
// recording into a WAV file in place.
//
// Names passed here are the resolved, script-visible names; they become native paths
// (platform/native_path.h) only when a file is opened. Log lines go to the caller's sink,
// which the telephony side points at the line's run log.
//
// Nothing here keeps state: any thread may call any function, on files no other thread
// writes at the same time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

// Where voice operations write their log lines; an empty sink writes nothing.
using VoiceLog = std::function<void(const char* line)>;

// Sample formats of voice data.
enum VoiceFormat : int {
    kVoiceALaw = 0,
    kVoiceMuLaw = 1,
    kVoiceLinear16 = 2,
};

// WAV format tags.
inline constexpr int kTagLinear = 1;
inline constexpr int kTagALaw = 6;
inline constexpr int kTagMuLaw = 7;

inline constexpr int kVoiceSampleRate = 8000;
// The most chunks the reader walks past while looking for "fmt " or "data".
inline constexpr int kMaxSkippedChunks = 16;
// The largest voice file read whole into memory (about 9 hours of A-law).
inline constexpr size_t kMaxVoiceFileBytes = size_t{256} << 20;

// What a voice file's header says.
struct WaveLayout {
    bool headerless = false;  // raw A-law: the data is the whole file
    int format = kVoiceALaw;  // VoiceFormat
    int formatTag = kTagALaw;
    int channels = 1;
    int sampleRate = kVoiceSampleRate;
    int byteRate = kVoiceSampleRate;
    int blockAlign = 1;
    int bits = 8;
    uint64_t dataOffset = 0;
    uint64_t dataSize = 0;  // what the file holds of the data chunk (never past its end)
};

enum WaveParse : int {
    kWaveParsed = 0,     // a WAV file of telephone audio
    kWaveHeaderless = 1, // not a RIFF file: raw A-law
    kWaveRejected = -1,  // a RIFF file this system cannot use (logged)
};

// Reads the header of the open stream from its start. The stream position is left
// undefined.
int ParseWaveHeader(std::FILE* stream, WaveLayout& layout, const VoiceLog& log);

// The WAV data reader: reads at most size bytes of stream's voice data into buffer and
// sets format (VoiceFormat). Returns the count read; 0 for a stream that is not open
// ("File not open!"), a rejected file, or no data. A headerless file ("不是Wave文件") is
// read from its start as A-law.
size_t ReadWaveData(std::FILE* stream, uint8_t* buffer, size_t size, int& format,
                    const VoiceLog& log);

// Opens the voice file name and reads all its voice data. 0; -1 when it cannot be opened
// (nothing logged: the caller words that line), -2 when it is larger than
// kMaxVoiceFileBytes. A rejected file gives 0 with empty data.
int LoadVoiceData(const std::string& name, std::vector<uint8_t>& data, int& format,
                  const VoiceLog& log);

// The length of a file, or -1 when it cannot be opened.
int64_t VoiceFileLength(const std::string& name);

// Header fields of a WAV file this system writes.
struct WaveHeader {
    int formatTag = kTagALaw;
    int byteRate = kVoiceSampleRate;
    int blockAlign = 1;
    int bits = 8;
    bool extraSize = true;  // an 18-byte format chunk with a zero extra-size field (46 bytes)
    uint32_t dataLength = 0;
};

// The header bytes: 46 with the extra-size field, 44 without.
std::string WaveHeaderBytes(const WaveHeader& header);
// The header of voice data in a VoiceFormat.
WaveHeader HeaderFor(int format, uint32_t dataLength, bool extraSize);

// Writes a whole WAV file (header and data), replacing any file of that name. false when
// it cannot be written.
bool WriteWaveFile(const std::string& name, const WaveHeader& header, const uint8_t* data,
                   size_t size);

// Appends the sound of source to target (open for update, positioned anywhere): only the
// data of a name ending in ".wav" or ".WAV", given a header first when target is still
// empty and followed by an updated header; any other file whole. 0; -1 when the source
// cannot be opened ("Open file error: %s") or is a WAV file this system rejects.
int AppendSoundToFile(std::FILE* target, const std::string& source, const VoiceLog& log);

// Gives a raw A-law recording named "*.WAV" (any case) its WAV header, through a "._wa"
// copy that is removed on success and moved back on failure. Other names are left alone.
// 0 when converted or left alone, -1 when it failed.
int RawToWave(const std::string& name, const VoiceLog& log);

// True when the name ends in ".wav" or ".WAV".
bool HasWavExtension(std::string_view name);

}  // namespace media
