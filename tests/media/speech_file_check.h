// Checks of the voice files the speech engine writes: the WAV header field by field, and
// what sox's soxi reads in the file (rate, channels, encoding, duration).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace speech_check {

inline std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t U32At(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
           static_cast<uint8_t>(s[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
inline uint16_t U16At(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// What sox's soxi says of a file (one option, such as -r).
inline std::string Soxi(const char* option, const std::string& file) {
    const std::string command = std::string("soxi ") + option + " '" + file + "' 2>/dev/null";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return "";
    char line[256] = "";
    if (std::fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
    ::pclose(p);
    std::string out = line;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Checks a rendered file's header and what sox reads in it.
inline void ExpectGoodFile(const std::string& file, int format) {
    const struct {
        int tag, bits, byteRate, blockAlign;
        const char* encoding;
    } kinds[] = {
        {1, 16, 16000, 2, "Signed Integer PCM"},
        {6, 8, 8000, 1, "A-law"},
        {7, 8, 8000, 1, "u-law"},
        {1, 8, 8000, 1, "Unsigned Integer PCM"},
    };
    const auto& k = kinds[format >= 0 && format <= 2 ? format : 3];
    const std::string data = ReadFile(file);
    ASSERT_GT(data.size(), 46u) << file;
    EXPECT_EQ(data.substr(0, 4), "RIFF");
    EXPECT_EQ(U32At(data, 4), data.size() - 8);
    EXPECT_EQ(data.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(U32At(data, 16), 18u);
    EXPECT_EQ(U16At(data, 20), k.tag);
    EXPECT_EQ(U16At(data, 22), 1);
    EXPECT_EQ(U32At(data, 24), 8000u);
    EXPECT_EQ(U32At(data, 28), static_cast<uint32_t>(k.byteRate));
    EXPECT_EQ(U16At(data, 32), k.blockAlign);
    EXPECT_EQ(U16At(data, 34), k.bits);
    EXPECT_EQ(data.substr(38, 4), "data");
    const uint32_t length = U32At(data, 42);
    EXPECT_EQ(length, data.size() - 46);

    EXPECT_EQ(Soxi("-r", file), "8000") << file;
    EXPECT_EQ(Soxi("-c", file), "1");
    EXPECT_EQ(Soxi("-e", file), k.encoding);
    const double seconds = std::atof(Soxi("-D", file).c_str());
    EXPECT_NEAR(seconds, static_cast<double>(length) / k.byteRate, 0.01) << file;
    EXPECT_GT(seconds, 0.3) << file;  // speech, not an empty file
    EXPECT_LT(seconds, 10.0) << file;
}

}  // namespace speech_check
