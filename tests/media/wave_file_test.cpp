// The WAV reader on well-formed and hostile files, the rendering writer and the raw-to-WAV
// conversion. Hostile files must give a clear count of 0 and a log line, never an over-read
// (the test build runs under AddressSanitizer).
#include "media/wave_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/g711.h"

namespace media {
namespace {

namespace fs = std::filesystem;

// Writes v as four little-endian bytes, lowest first: 0x12345678 gives 78 56 34 12, the byte order
// of every size and field in the RIFF headers built here.
std::string Le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}
// Keeps only the low 16 bits of v, lowest byte first, for the two-byte fmt fields.
std::string Le16(uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
// A chunk is its four-character id, its body length as Le32, then the body: Chunk("data",
// "ABCDEFGH") is 16 bytes with a length field of 8. No pad byte is added after an odd-sized body.
std::string Chunk(const std::string& id, const std::string& body) {
    return id + Le32(static_cast<uint32_t>(body.size())) + body;
}
// Builds a 16-byte fmt body for one channel: tag, channel count 1, sample rate, byte rate
// rate*bits/8, block align bits/8, bits per sample. Fmt(6, 8000, 8) gives a byte rate of 8000 and
// a block align of 1.
std::string Fmt(int tag, int rate, int bits) {
    return Chunk("fmt ", Le16(tag) + Le16(1) + Le32(rate) + Le32(rate * bits / 8) +
                             Le16(bits / 8) + Le16(bits));
}
// The RIFF size counts everything after the size field, so it is the body plus the four bytes of
// "WAVE".
std::string Riff(const std::string& body) {
    return "RIFF" + Le32(static_cast<uint32_t>(body.size() + 4)) + "WAVE" + body;
}

// Each test gets a fresh temporary directory for its files, and log_ collects every line the code
// under test writes through Sink().
class WaveFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable; a failed
        // ASSERT here stops the test before its body runs.
        char tmpl[] = "/tmp/windrelle_wave_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // The error_code form keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Put(const std::string& name, const std::string& bytes) {
        std::string path = (dir_ / name).string();
        // The unnamed stream is flushed and closed at the end of this statement, so the file is
        // complete when the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file in binary, embedded zero bytes included.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The lambda holds this, so the sink is valid only while the fixture lives.
    VoiceLog Sink() {
        return [this](const char* line) { log_.emplace_back(line); };
    }

    fs::path dir_;
    std::vector<std::string> log_;
};

TEST_F(WaveFileTest, ReadsWellFormedAndRejectsHostileHeaders) {
    const std::string data = "ABCDEFGH";
    struct Case {
        const char* what;
        std::string bytes;
        size_t count;   // bytes the reader returns
        int format;     // when count > 0
        const char* log;  // the line it writes, or "" for none
    };
    // Each case is written to the same file and read into a 64-byte buffer. The format field is
    // checked only when count is above zero, so rejected cases carry 0 there as filler.
    const Case cases[] = {
        // well-formed files of the three formats, and the usual odd chunk orders
        {"A-law", Riff(Fmt(6, 8000, 8) + Chunk("data", data)), 8, kVoiceALaw, ""},
        {"mu-law", Riff(Fmt(7, 8000, 8) + Chunk("data", data)), 8, kVoiceMuLaw, ""},
        {"16-bit linear", Riff(Fmt(1, 8000, 16) + Chunk("data", data)), 8, kVoiceLinear16, ""},
        {"unknown tag read as A-law", Riff(Fmt(3, 8000, 32) + Chunk("data", data)), 8, kVoiceALaw,
         ""},
        {"fact and LIST before data",
         Riff(Fmt(6, 8000, 8) + Chunk("fact", "1234") + Chunk("LIST", "xyz") + Chunk("data", data)),
         8, kVoiceALaw, ""},
        {"LIST before fmt", Riff(Chunk("LIST", "ab") + Fmt(7, 8000, 8) + Chunk("data", data)), 8,
         kVoiceMuLaw, ""},
        {"18-byte fmt chunk",
         Riff(Chunk("fmt ", Fmt(6, 8000, 8).substr(8) + Le16(0)) + Chunk("data", data)), 8,
         kVoiceALaw, ""},
        // headerless: raw A-law from the first byte
        {"headerless", "hello", 5, kVoiceALaw, "不是Wave文件"},
        {"empty file", "", 0, kVoiceALaw, "不是Wave文件"},
        // rejected formats
        {"16 kHz", Riff(Fmt(6, 16000, 8) + Chunk("data", data)), 0, 0, "采样率不是8000"},
        {"16-bit A-law", Riff(Fmt(6, 8000, 16) + Chunk("data", data)), 0, 0, "数据位不是8Bit"},
        {"8-bit PCM", Riff(Fmt(1, 8000, 8) + Chunk("data", data)), 0, 0, "PCM数据位不是16Bit"},
        // truncated and lying headers
        {"RIFF alone", "RIFF", 0, 0, "Wave文件头不正确"},
        {"RIFF without WAVE", "RIFF" + Le32(100) + "AVI " + Fmt(6, 8000, 8), 0, 0,
         "Wave文件头不正确"},
        {"fmt header cut", Riff("fmt " + Le32(16) + "\x06"), 0, 0, "Wave文件头不正确"},
        {"fmt chunk too small", Riff(Chunk("fmt ", "12345678") + Chunk("data", data)), 0, 0,
         "Wave文件头不正确"},
        {"fmt size past the end",
         Riff("fmt " + Le32(0xFFFFFFF0u) + Fmt(6, 8000, 8).substr(8) + Chunk("data", data)), 0, 0,
         "Wave文件头不正确"},
        {"no data chunk", Riff(Fmt(6, 8000, 8)), 0, 0, "Wave文件头不正确"},
        {"chunk before data runs past the end",
         Riff(Fmt(6, 8000, 8) + "LIST" + Le32(0x7FFFFFFF) + Chunk("data", data)), 0, 0,
         "Wave文件头不正确"},
        {"endless empty chunks", Riff(Fmt(6, 8000, 8) + [] {
             // Forty empty chunks sit between fmt and data, and the case expects the reader to
             // reject the header instead of walking past them all.
             std::string s;
             for (int i = 0; i < 40; ++i) s += Chunk("junk", "");
             return s;
         }() + Chunk("data", data)),
         0, 0, "Wave文件头不正确"},
        // sizes larger than the file: what is there
        {"huge data size", Riff(Fmt(6, 8000, 8)) + "data" + Le32(0xFFFFFFFFu) + "abc", 3, kVoiceALaw,
         ""},
        {"data header cut", Riff(Fmt(6, 8000, 8)) + "da", 0, 0, "Wave文件头不正确"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        const std::string path = Put("case.wav", c.bytes);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Filled with 0xEE so that bytes the reader did not write stay distinguishable; 64 is
        // larger than every payload here.
        std::vector<uint8_t> buffer(64, 0xEE);
        // The reader must overwrite this for every case that returns data.
        int format = -1;
        size_t n = ReadWaveData(f, buffer.data(), buffer.size(), format, Sink());
        std::fclose(f);
        EXPECT_EQ(n, c.count);
        if (c.count > 0) {
            EXPECT_EQ(format, c.format);
            const std::string expected =
                c.bytes == "hello" ? c.bytes : c.bytes.substr(c.bytes.size() - c.count);
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + n), expected);
        }
        // An empty log string means no line may be written; otherwise exactly one line is
        // expected, equal to it.
        if (*c.log == 0) {
            EXPECT_TRUE(log_.empty()) << log_.front();
        } else {
            ASSERT_EQ(log_.size(), 1u);
            EXPECT_EQ(log_[0], c.log);
        }
    }
}

TEST_F(WaveFileTest, ReadsNoMoreThanTheBufferAndNothingFromAClosedStream) {
    const std::string path = Put("a.wav", Riff(Fmt(6, 8000, 8) + Chunk("data", "0123456789")));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    uint8_t small[4] = {};
    int format = -1;
    // The data chunk holds 10 bytes but the buffer only 4, so the read stops at the buffer size
    // and yields "0123".
    EXPECT_EQ(ReadWaveData(f, small, sizeof small, format, Sink()), 4u);
    EXPECT_EQ(std::string(small, small + 4), "0123");
    std::fclose(f);

    // A null stream returns 0 and logs once; the earlier read logged nothing, so log_ holds only
    // this line.
    EXPECT_EQ(ReadWaveData(nullptr, small, sizeof small, format, Sink()), 0u);
    EXPECT_EQ(log_, std::vector<std::string>{"File not open!"});
}

TEST_F(WaveFileTest, G711) {
    // kALawSilence and the mu-law byte 0xFF both expand to 0, while 0x00 and 0x80 are the two
    // mu-law extremes, equal in size and opposite in sign.
    EXPECT_EQ(ExpandG711(kALawSilence, true), 0);
    EXPECT_EQ(ExpandG711(0xFF, false), 0);           // mu-law zero
    EXPECT_EQ(ExpandG711(0x00, false), -32124);      // mu-law most negative
    EXPECT_EQ(ExpandG711(0x80, false), 32124);
    // These four values pin the A-law encoder at zero, at a small negative value and at both ends
    // of the 16-bit range.
    EXPECT_EQ(CompressALaw(0), 0xD5);
    EXPECT_EQ(CompressALaw(-8), 0x55);
    EXPECT_EQ(CompressALaw(32767), 0xAA);
    EXPECT_EQ(CompressALaw(-32768), 0x2A);
    // Louder samples never give quieter bytes.
    int previous = -1;
    // Walks positive samples in steps of 97, about 338 of them, through compress then expand;
    // previous starts at -1 so the first result always passes.
    for (int s = 0; s < 32768; s += 97) {
        int magnitude = ExpandG711(CompressALaw(s), true);
        EXPECT_GE(magnitude, previous) << s;
        previous = magnitude;
    }
}

// a.wav has a LIST chunk before its data, b.WAV an upper-case extension and c.wav an 11025 Hz
// rate; only the data of a and b may reach the target.
TEST_F(WaveFileTest, AppendRendersWavDataUnderOneHeader) {
    const std::string a = Put("a.wav", Riff(Fmt(6, 8000, 8) + Chunk("LIST", "xy") + Chunk("data", "AAA")));
    const std::string b = Put("b.WAV", Riff(Fmt(6, 8000, 8) + Chunk("data", "BBBB")));
    const std::string bad = Put("c.wav", Riff(Fmt(6, 11025, 8) + Chunk("data", "CC")));
    const std::string out = (dir_ / "t0.wav").string();
    std::FILE* target = std::fopen(out.c_str(), "w+b");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(AppendSoundToFile(target, a, Sink()), 0);
    // A missing file and a wrong rate both return -1 and add one log line each, and neither writes
    // to the target.
    EXPECT_EQ(AppendSoundToFile(target, (dir_ / "missing.wav").string(), Sink()), -1);
    EXPECT_EQ(AppendSoundToFile(target, bad, Sink()), -1);
    EXPECT_EQ(AppendSoundToFile(target, b, Sink()), 0);
    std::fclose(target);

    // The target ends as one header whose data length counts both appended payloads, 3 + 4 = 7,
    // followed by the payloads in order.
    const std::string rendered = Get(out);
    WaveHeader h;
    h.dataLength = 7;
    EXPECT_EQ(rendered, WaveHeaderBytes(h) + "AAABBBB");
    // The header is 46 bytes, so the RIFF size at offset 4 is 46 - 8 + 7 = 45.
    EXPECT_EQ(rendered.size(), 46u + 7);
    EXPECT_EQ(rendered.substr(4, 4), Le32(46 - 8 + 7));
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_[0], "Open file error: " + (dir_ / "missing.wav").string());
    EXPECT_EQ(log_[1], "采样率不是8000");
}

TEST_F(WaveFileTest, AppendCopiesOtherFilesWholeAndLeavesTheirBytesAlone) {
    // A file without a WAV extension is copied byte for byte; the .wav file after it contributes
    // only its data chunk.
    const std::string raw = Put("p.pcm", "RAW");
    const std::string wav = Put("q.wav", Riff(Fmt(6, 8000, 8) + Chunk("data", "WAVDATA")));
    const std::string out = (dir_ / "t1.pcm").string();
    std::FILE* target = std::fopen(out.c_str(), "w+b");
    EXPECT_EQ(AppendSoundToFile(target, raw, Sink()), 0);
    EXPECT_EQ(AppendSoundToFile(target, wav, Sink()), 0);
    std::fclose(target);
    // No header was begun, so none is written over the raw bytes.
    EXPECT_EQ(Get(out), "RAWWAVDATA");
}

TEST_F(WaveFileTest, RawRecordingBecomesWav) {
    // A raw recording with a mixed-case .Wav extension is rewritten in place as an A-law header
    // for its 3 bytes followed by the same bytes, and no rec._wa file is left behind.
    const std::string rec = Put("rec.Wav", "\x01\x02\x03");
    EXPECT_EQ(RawToWave(rec, Sink()), 0);
    EXPECT_EQ(Get(rec), WaveHeaderBytes(HeaderFor(kVoiceALaw, 3, true)) + "\x01\x02\x03");
    EXPECT_FALSE(fs::exists(dir_ / "rec._wa"));

    const std::string other = Put("rec.pcm", "xyz");
    // A .pcm file is left untouched and the call still returns 0.
    EXPECT_EQ(RawToWave(other, Sink()), 0);
    EXPECT_EQ(Get(other), "xyz");

    // The converted file reads back as the recorded bytes.
    std::vector<uint8_t> data;
    int format = -1;
    // Reading the converted file back yields the 3 recorded bytes as A-law, which checks the
    // header RawToWave wrote.
    ASSERT_EQ(LoadVoiceData(rec, data, format, Sink()), 0);
    EXPECT_EQ(std::string(data.begin(), data.end()), "\x01\x02\x03");
    EXPECT_EQ(format, kVoiceALaw);
}

}  // namespace
}  // namespace media
