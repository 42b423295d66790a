// A real voice library for the speech tests, built by the library tool from the Unicode
// Han readings and espeak-ng, holding audio only for the syllables of the texts the tests
// speak. It is built once beside the test program (again when the program is newer) and
// only read by the tests; what they write goes to a scratch folder of their own process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "media/voc_lib.h"
#include "media/voc_lib_builder.h"

// Texts the tests read: every syllable they give has audio in the library.
inline const char* const kVocLibTestText =
    "1+2=3 -5 3.14 银行 行走 你好！重庆 大厦 中国 ｂ１ ABC 0123456789";

// The directory of the library (with a trailing slash).
inline const std::string& TestVocLibDir() {
    static const std::string dir = [] {
        namespace fs = std::filesystem;
        const std::string d = fs::path(WINDRELLE_BINARY).parent_path().string() + "/test-voclib/";
        const std::string lib = d + media::kVocLibName;
        std::error_code ec;
        fs::create_directories(d, ec);
        if (fs::exists(lib, ec) &&
            fs::last_write_time(lib, ec) >= fs::last_write_time("/proc/self/exe", ec))
            return d;
        // Built aside and moved in whole: test programs may run side by side.
        const std::string aside = d + "build-" + std::to_string(::getpid()) + "/";
        fs::create_directories(aside, ec);
        media::VocLibOptions options;
        options.only = kVocLibTestText;
        std::string error;
        EXPECT_EQ(media::BuildVocLib(options, aside, &error, nullptr), 0) << error;
        fs::rename(aside + media::kVocLibName, lib, ec);
        fs::remove_all(aside, ec);
        return d;
    }();
    return dir;
}

inline std::string ScratchDirName() {
    return "/tmp/windrelle_speech_" + std::to_string(::getpid()) + "/";
}

// A folder for what the speech tests write, removed when the program ends.
inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        std::filesystem::create_directories(ScratchDirName());
        return ScratchDirName();
    }();
    return dir;
}

class ScratchCleanup : public ::testing::Environment {
  public:
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(ScratchDirName(), ec);
    }
};

inline ::testing::Environment* const kScratchCleanup =
    ::testing::AddGlobalTestEnvironment(new ScratchCleanup);
