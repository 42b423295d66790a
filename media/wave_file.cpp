// The WAV reader and writers (see wave_file.h). The reader walks the RIFF chunks with
// explicit bounds: every chunk header must lie inside the file, every size is checked
// against what is left, and the walk ends after kMaxSkippedChunks unknown chunks.
#include "media/wave_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/native_path.h"

namespace media {

namespace {

// Deleter for FilePtr: closes the stream when the pointer is destroyed, with the result of fclose
// unused.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The script name goes through NativePath before fopen; an empty FilePtr means the open failed.
FilePtr OpenNative(const std::string& name, const char* mode) {
    return FilePtr(std::fopen(platform::NativePath(name).c_str(), mode));
}

// The log callback is optional; an empty one drops the line.
void Write(const VoiceLog& log, const char* line) {
    if (log) log(line);
}

// Little-endian, as RIFF stores its numbers.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Appends v low byte first; Put16 keeps only the low 16 bits.
void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Leaves the stream at its end, so callers seek before reading or writing; -1 when ftell fails.
int64_t StreamLength(std::FILE* stream) {
    if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
    long length = std::ftell(stream);
    return length < 0 ? -1 : length;
}

// Reads exactly n bytes at offset; false when the file ends first.
bool ReadAt(std::FILE* stream, uint64_t offset, uint8_t* out, size_t n) {
    // Offsets past INT64_MAX are refused before the cast to long for fseek.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    if (std::fseek(stream, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, n, stream) == n;
}

// Finds the chunk named id from offset pos on, skipping at most kMaxSkippedChunks others.
// Sets pos to the chunk's header and size to its declared size.
bool FindChunk(std::FILE* stream, uint64_t length, const char* id, uint64_t& pos,
               uint32_t& size) {
    // At most kMaxSkippedChunks + 1 headers are read: the one sought plus the skipped ones. Each
    // skip moves pos past the 8-byte header and the declared body: a 26-byte chunk at 12 moves it
    // to 46.
    for (int skipped = 0; skipped <= kMaxSkippedChunks; ++skipped) {
        uint8_t header[8];
        // A header must lie wholly inside the file, so a size pointing past the end stops the
        // search at the next step.
        if (pos + 8 > length || !ReadAt(stream, pos, header, 8)) return false;
        size = Le32(header + 4);
        if (std::memcmp(header, id, 4) == 0) return true;
        pos += 8 + static_cast<uint64_t>(size);
    }
    return false;
}

}  // namespace

bool HasWavExtension(std::string_view name) {
    if (name.size() < 4) return false;
    std::string_view tail = name.substr(name.size() - 4);
    // Only all-lower or all-upper case matches; ".Wav" does not.
    return tail == ".wav" || tail == ".WAV";
}

int ParseWaveHeader(std::FILE* stream, WaveLayout& layout, const VoiceLog& log) {
    // Reset first so no field from an earlier parse survives a failure.
    layout = WaveLayout{};
    const int64_t length = StreamLength(stream);
    uint8_t head[12];
    // A file under 4 bytes, one whose length is unknown, or one not starting with "RIFF" is taken
    // as raw sound, all of it data.
    if (length < 4 || !ReadAt(stream, 0, head, 4) || std::memcmp(head, "RIFF", 4) != 0) {
        Write(log, "不是Wave文件");
        layout.headerless = true;
        layout.dataSize = length > 0 ? static_cast<uint64_t>(length) : 0;
        return kWaveHeaderless;
    }
    const uint64_t fileLength = static_cast<uint64_t>(length);
    if (!ReadAt(stream, 0, head, 12) || std::memcmp(head + 8, "WAVE", 4) != 0) {
        Write(log, "Wave文件头不正确");
        return kWaveRejected;
    }

    uint64_t pos = 12;
    uint32_t fmtSize = 0;
    // The fields read below need 16 bytes of the fmt chunk.
    if (!FindChunk(stream, fileLength, "fmt ", pos, fmtSize) || fmtSize < 16) {
        Write(log, "Wave文件头不正确");
        return kWaveRejected;
    }
    uint8_t fmt[20] = {};
    // At most 20 bytes are read; fmt was zeroed, so a 16-byte chunk leaves the rest 0.
    const size_t fmtRead = fmtSize < 20 ? fmtSize : 20;
    if (!ReadAt(stream, pos + 8, fmt, fmtRead)) {
        Write(log, "Wave文件头不正确");
        return kWaveRejected;
    }
    layout.formatTag = Le16(fmt);
    layout.channels = Le16(fmt + 2);
    layout.sampleRate = static_cast<int>(Le32(fmt + 4));
    layout.byteRate = static_cast<int>(Le32(fmt + 8));
    layout.blockAlign = Le16(fmt + 12);
    layout.bits = Le16(fmt + 14);
    // Only the sample rate is enforced; channels and byte rate are stored as found.
    if (Le32(fmt + 4) != kVoiceSampleRate) {
        Write(log, "采样率不是8000");
        return kWaveRejected;
    }
    if (layout.formatTag == kTagALaw || layout.formatTag == kTagMuLaw) {
        if (layout.bits != 8) {
            Write(log, "数据位不是8Bit");
            return kWaveRejected;
        }
        layout.format = layout.formatTag == kTagMuLaw ? kVoiceMuLaw : kVoiceALaw;
    } else if (layout.formatTag == kTagLinear) {
        if (layout.bits != 16) {
            Write(log, "PCM数据位不是16Bit");
            return kWaveRejected;
        }
        layout.format = kVoiceLinear16;
    } else {
        layout.format = kVoiceALaw;  // other tags are taken as A-law
    }

    // The data chunk is searched for only after the fmt chunk.
    pos += 8 + static_cast<uint64_t>(fmtSize);
    uint32_t dataSize = 0;
    if (!FindChunk(stream, fileLength, "data", pos, dataSize)) {
        Write(log, "Wave文件头不正确");
        return kWaveRejected;
    }
    // FindChunk keeps pos + 8 within the file, so left below cannot underflow.
    layout.dataOffset = pos + 8;
    const uint64_t left = fileLength - layout.dataOffset;
    // A declared size larger than the file is cut to what is there: 100000 declared with 5000
    // bytes left gives 5000.
    layout.dataSize = dataSize < left ? dataSize : left;
    return kWaveParsed;
}

size_t ReadWaveData(std::FILE* stream, uint8_t* buffer, size_t size, int& format,
                    const VoiceLog& log) {
    // Set before any return so a caller that gets nothing sees A-law.
    format = kVoiceALaw;
    if (stream == nullptr) {
        Write(log, "File not open!");
        return 0;
    }
    WaveLayout layout;
    // Headerless files are read too; only a rejected header stops here.
    if (ParseWaveHeader(stream, layout, log) == kWaveRejected) return 0;
    format = layout.format;
    // At most size bytes, the caller's buffer.
    const uint64_t want = layout.dataSize < size ? layout.dataSize : size;
    if (want == 0 || buffer == nullptr) return 0;
    // ParseWaveHeader leaves the position elsewhere, so seek back to the data.
    if (std::fseek(stream, static_cast<long>(layout.dataOffset), SEEK_SET) != 0) return 0;
    // Pieces of at most 16000 bytes, as the data would stream to a channel.
    size_t done = 0;
    while (done < want) {
        size_t piece = want - done < 16000 ? static_cast<size_t>(want - done) : 16000;
        size_t n = std::fread(buffer + done, 1, piece, stream);
        done += n;
        // A short read means the file ended; done holds what was read.
        if (n < piece) break;
    }
    return done;
}

// Whole file length, header included; -1 when the file cannot be opened.
int64_t VoiceFileLength(const std::string& name) {
    FilePtr f = OpenNative(name, "rb");
    return f ? StreamLength(f.get()) : -1;
}

// The file length bounds the data, so the buffer is sized to it and then shrunk to the bytes read.
// Gives 0 also when the header is rejected, with data empty; -1 when the file cannot be opened or
// measured, -2 above kMaxVoiceFileBytes.
int LoadVoiceData(const std::string& name, std::vector<uint8_t>& data, int& format,
                  const VoiceLog& log) {
    data.clear();
    format = kVoiceALaw;
    FilePtr f = OpenNative(name, "rb");
    if (!f) return -1;
    const int64_t length = StreamLength(f.get());
    if (length < 0) return -1;
    if (static_cast<uint64_t>(length) > kMaxVoiceFileBytes) return -2;
    data.resize(static_cast<size_t>(length));
    data.resize(ReadWaveData(f.get(), data.data(), data.size(), format, log));
    return 0;
}

// For the 8-bit formats byteRate, blockAlign and bits keep WaveHeader's own defaults.
WaveHeader HeaderFor(int format, uint32_t dataLength, bool extraSize) {
    WaveHeader h;
    h.extraSize = extraSize;
    h.dataLength = dataLength;
    if (format == kVoiceLinear16) {
        h.formatTag = kTagLinear;
        h.bits = 16;
        h.byteRate = 2 * kVoiceSampleRate;
        h.blockAlign = 2;
    } else {
        h.formatTag = format == kVoiceMuLaw ? kTagMuLaw : kTagALaw;
    }
    return h;
}

// 12 bytes of RIFF and WAVE, 8 of fmt header, 16 or 18 of fmt body and 8 of data header: 46 bytes
// with extraSize, 44 without. The RIFF size counts what follows its own 8 bytes: a 46-byte header
// with 1000 data bytes gives 1038.
std::string WaveHeaderBytes(const WaveHeader& header) {
    const uint32_t fmtSize = header.extraSize ? 18 : 16;
    const uint32_t headerSize = 20 + fmtSize + 8;
    std::string out;
    out.reserve(headerSize);
    out += "RIFF";
    Put32(out, headerSize - 8 + header.dataLength);
    out += "WAVEfmt ";
    Put32(out, fmtSize);
    Put16(out, static_cast<uint32_t>(header.formatTag));
    // One channel is written whatever the source had.
    Put16(out, 1);
    Put32(out, kVoiceSampleRate);
    Put32(out, static_cast<uint32_t>(header.byteRate));
    Put16(out, static_cast<uint32_t>(header.blockAlign));
    Put16(out, static_cast<uint32_t>(header.bits));
    // The extra-size field, zero: no further format bytes follow.
    if (header.extraSize) Put16(out, 0);
    out += "data";
    Put32(out, header.dataLength);
    return out;
}

bool WriteWaveFile(const std::string& name, const WaveHeader& header, const uint8_t* data,
                   size_t size) {
    FilePtr f = OpenNative(name, "wb");
    if (!f) return false;
    const std::string head = WaveHeaderBytes(header);
    bool ok = std::fwrite(head.data(), 1, head.size(), f.get()) == head.size();
    if (ok && size > 0) ok = std::fwrite(data, 1, size, f.get()) == size;
    // release hands the stream to fclose so its result counts, since a buffered write can fail
    // only at close.
    return std::fclose(f.release()) == 0 && ok;
}

namespace {

// Copies n bytes (or up to the end when n is -1) from source's position to target's, in
// pieces of 2000 bytes. Returns the count copied.
uint64_t CopyBytes(std::FILE* source, std::FILE* target, int64_t n) {
    uint8_t piece[2000];
    uint64_t copied = 0;
    // An n of -1 copies to the end of the source.
    while (n < 0 || copied < static_cast<uint64_t>(n)) {
        size_t want = sizeof piece;
        if (n >= 0 && static_cast<uint64_t>(n) - copied < want)
            want = static_cast<size_t>(static_cast<uint64_t>(n) - copied);
        size_t got = std::fread(piece, 1, want, source);
        if (got == 0) break;
        if (std::fwrite(piece, 1, got, target) != got) break;
        copied += got;
        // A short read means end of file or an error, so nothing more is copied.
        if (got < want) break;
    }
    return copied;
}

// A rendering this system began: "RIFF", "WAVE" and the data chunk of a 46-byte header.
bool HasRenderHeader(std::FILE* target, uint8_t (&head)[46]) {
    // With an 18-byte fmt chunk the data chunk starts at 38 and its size sits at 42, the offsets
    // the update below writes.
    return ReadAt(target, 0, head, sizeof head) && std::memcmp(head, "RIFF", 4) == 0 &&
           std::memcmp(head + 8, "WAVE", 4) == 0 && std::memcmp(head + 38, "data", 4) == 0;
}

}  // namespace

int AppendSoundToFile(std::FILE* target, const std::string& source, const VoiceLog& log) {
    FilePtr in = OpenNative(source, "rb");
    if (!in) {
        char line[1200];
        std::snprintf(line, sizeof line, "Open file error: %s", source.c_str());
        Write(log, line);
        return -1;
    }
    // A source not named .wav is appended raw, whatever it holds.
    if (!HasWavExtension(source)) {
        std::fseek(target, 0, SEEK_END);
        std::fseek(in.get(), 0, SEEK_SET);
        CopyBytes(in.get(), target, -1);
        std::fflush(target);
        return 0;
    }

    WaveLayout layout;
    int parsed = ParseWaveHeader(in.get(), layout, log);
    if (parsed == kWaveRejected) return -1;
    const int64_t targetLength = StreamLength(target);
    // Only an empty target gets a header, taken from the source's format; a headerless source is
    // labelled A-law. A target whose length is unknown gets none.
    if (targetLength == 0) {
        WaveHeader header;
        header.formatTag = parsed == kWaveHeaderless ? kTagALaw : layout.formatTag;
        header.byteRate = layout.byteRate;
        header.blockAlign = layout.blockAlign;
        header.bits = layout.bits;
        const std::string head = WaveHeaderBytes(header);
        std::fwrite(head.data(), 1, head.size(), target);
    }
    // Append after whatever the target held, the new header included.
    std::fseek(target, 0, SEEK_END);
    std::fseek(in.get(), static_cast<long>(layout.dataOffset), SEEK_SET);
    // Only dataSize bytes are copied, so chunks after the source's data are left out.
    const uint64_t appended = CopyBytes(in.get(), target, static_cast<int64_t>(layout.dataSize));

    // The header is brought up to date only on a rendering this system began; a target
    // that began with headerless sound has no header to update.
    uint8_t head[46];
    if (HasRenderHeader(target, head)) {
        const int64_t total = StreamLength(target);
        // The RIFF size counts all bytes after its first 8.
        const uint32_t riffSize = total >= 8 ? static_cast<uint32_t>(total - 8) : 0;
        // The stored data length grows by the bytes just copied: 16000 already there plus 8000
        // gives 24000.
        const uint32_t dataLength = Le32(head + 42) + static_cast<uint32_t>(appended);
        std::string fields;
        Put32(fields, riffSize);
        std::fseek(target, 4, SEEK_SET);
        std::fwrite(fields.data(), 1, 4, target);
        fields.clear();
        Put32(fields, dataLength);
        std::fseek(target, 42, SEEK_SET);
        std::fwrite(fields.data(), 1, 4, target);
        // Back to the end so the caller's next writes append.
        std::fseek(target, 0, SEEK_END);
    }
    std::fflush(target);
    return 0;
}

int RawToWave(const std::string& name, const VoiceLog& log) {
    // Names shorter than 4 bytes or not ending in .wav (any case) are left alone and give 0.
    if (name.size() < 4) return 0;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (tail != ".WAV") return 0;

    const std::string native = platform::NativePath(name);
    // "rec.wav" is moved aside to "rec._wa", and a new "rec.wav" is written from it.
    const std::string saved = native.substr(0, native.size() - 4) + "._wa";
    if (std::rename(native.c_str(), saved.c_str()) != 0) return -1;
    bool ok = false;
    {
        FilePtr in(std::fopen(saved.c_str(), "rb"));
        FilePtr out(std::fopen(native.c_str(), "wb"));
        if (in && out) {
            const int64_t length = StreamLength(in.get());
            // Every raw byte is taken as A-law data; the data length is the whole raw file.
            WaveHeader header = HeaderFor(kVoiceALaw, static_cast<uint32_t>(length), true);
            const std::string head = WaveHeaderBytes(header);
            std::fseek(in.get(), 0, SEEK_SET);
            // A length of -1 fails the conversion before anything is copied.
            ok = length >= 0 && std::fwrite(head.data(), 1, head.size(), out.get()) == head.size();
            // Pieces of 2048, as recorded.
            uint8_t piece[2048];
            size_t n;
            while (ok && (n = std::fread(piece, 1, sizeof piece, in.get())) > 0)
                ok = std::fwrite(piece, 1, n, out.get()) == n;
            // The output's close is checked; the raw input closes at the end of the block, before
            // remove or rename touch it.
            ok = std::fclose(out.release()) == 0 && ok;
        }
    }
    if (ok) {
        std::remove(saved.c_str());
        return 0;
    }
    // On failure the raw file is moved back over the partial output.
    std::rename(saved.c_str(), native.c_str());
    char line[1200];
    std::snprintf(line, sizeof line, "'%s' 无法创建!", name.c_str());
    Write(log, line);
    return -1;
}

}  // namespace media
