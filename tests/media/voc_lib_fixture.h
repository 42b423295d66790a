// A real voice library for the speech tests, built once per test program by the library
// tool from the Unicode Han readings and espeak-ng, holding audio only for the syllables
// of the texts the tests speak (so it builds in a moment).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "media/voc_lib_builder.h"

// Texts the tests read: every syllable they give has audio in the library.
inline const char* const kVocLibTestText =
    "1+2=3 -5 3.14 银行 行走 你好！重庆 大厦 中国 ｂ１ ABC 0123456789";

// The directory of the library (with a trailing slash); built on first use.
inline const std::string& TestVocLibDir() {
    static const std::string dir = [] {
        const std::string d = "/tmp/windrelle_voclib_" + std::to_string(::getpid()) + "/";
        std::filesystem::create_directories(d);
        media::VocLibOptions options;
        options.only = kVocLibTestText;
        std::string error;
        EXPECT_EQ(media::BuildVocLib(options, d, &error, nullptr), 0) << error;
        return d;
    }();
    return dir;
}

// Removes the library when the program ends.
class VocLibCleanup : public ::testing::Environment {
  public:
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all("/tmp/windrelle_voclib_" + std::to_string(::getpid()), ec);
    }
};

inline ::testing::Environment* const kVocLibCleanup =
    ::testing::AddGlobalTestEnvironment(new VocLibCleanup);
