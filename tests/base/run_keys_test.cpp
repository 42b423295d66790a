#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "base/run_cfg.h"
#include "platform/native_path.h"

namespace {

// Keys a subsystem reads without a field: text, decimal with saturation, and the fallback
// for a key the file did not set.
TEST(RunKeys, TextAndIntegerWithFallback) {
    base::SetRunKeyForTest("SOME_TEXT", "abc");
    base::SetRunKeyForTest("SOME_INT", "-42x");
    base::SetRunKeyForTest("HUGE_INT", "99999999999999");
    base::SetRunKeyForTest("NO_DIGITS", "yes");
    EXPECT_EQ(base::RunKeyText("SOME_TEXT", "d"), "abc");
    EXPECT_EQ(base::RunKeyText("UNSET_KEY", "d"), "d");
    EXPECT_EQ(base::RunKeyInt("SOME_INT", 7), -42);
    EXPECT_EQ(base::RunKeyInt("HUGE_INT", 7), INT_MAX);
    EXPECT_EQ(base::RunKeyInt("NO_DIGITS", 7), 0);
    EXPECT_EQ(base::RunKeyInt("UNSET_KEY", 7), 7);
}

// A drive letter of a Windows path maps to the directory of its DRIVE_X run key.
TEST(RunKeys, DriveKeysMapDriveLetters) {
    const std::string dir = ::testing::TempDir() + "drive_q";
    std::filesystem::create_directories(dir + "/voc");
    base::SetRunKeyForTest("DRIVE_Q", dir);
    EXPECT_EQ(platform::NativePath("q:\\voc"), dir + "/voc");
    EXPECT_EQ(platform::NativePath("Q:voc"), dir + "/voc");
    std::filesystem::remove_all(dir);
}

}  // namespace
