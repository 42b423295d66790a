#include "platform/native_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using platform::NativePath;

class NativePathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvspathXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/Voc/Chinese");
        for (const char* f :
             {"/Voc/Hello.WAV", "/Voc/Chinese/1.wav", "/Voc/ab", "/Voc/AB", "/Voc/\x81\x61.kvs"}) {
            std::ofstream(root_ + f) << "x";
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string root_;
};

TEST_F(NativePathTest, ResolvesWindowsNames) {
    // Windows-style spelling of the root itself: the temp path with backslashes.
    std::string winRoot = root_;
    for (char& c : winRoot)
        c = c == '/' ? '\\' : c;
    struct Case {
        std::string name, native;
    } cases[] = {
        {root_ + "/Voc/Hello.WAV", root_ + "/Voc/Hello.WAV"},
        {winRoot + "\\voc\\hello.wav", root_ + "/Voc/Hello.WAV"},
        {"D:" + winRoot + "\\VOC\\CHINESE\\1.WAV", root_ + "/Voc/Chinese/1.wav"},
        {"c:" + root_ + "/voc/chinese/", root_ + "/Voc/Chinese/"},
        // a file still to be created keeps its name, its directory is resolved
        {winRoot + "\\voc\\New.wav", root_ + "/Voc/New.wav"},
        // from the first missing component on, the name stays as written
        {winRoot + "\\none\\voc\\x.wav", root_ + "/none/voc/x.wav"},
        // several entries differ only in case: the first in byte order
        {root_ + "/voc/Ab", root_ + "/Voc/AB"},
        {root_ + "/voc/ab", root_ + "/Voc/ab"},
        // a GBK trail byte is not an ASCII letter: no case match through it
        {root_ + "/voc/\x81\x41.kvs", root_ + "/Voc/\x81\x41.kvs"},
        {root_ + "/voc/\x81\x61.KVS", root_ + "/Voc/\x81\x61.kvs"},
        // a GBK trail byte equal to a backslash is not a separator
        {"nx_dir\\\xB1\x5C.kvs", "nx_dir/\xB1\x5C.kvs"},
        {"nx_dir\\\xFF\\x.kvs", "nx_dir/\xFF/x.kvs"},
        {"C:", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NativePath(c.name), c.native) << c.name;
}

// The drive map of the test: D is the test root, E the file system root, others none.
std::string testDriveD;
std::string TestDrives(char letter) {
    if (letter == 'D') return testDriveD + "/";
    if (letter == 'E') return "/";
    return "";
}

TEST_F(NativePathTest, DrivesMapToTheirDirectories) {
    testDriveD = root_;
    platform::SetDriveMap(TestDrives);
    struct Case {
        std::string name, native;
    } cases[] = {
        {"d:\\voc\\hello.wav", root_ + "/Voc/Hello.WAV"},
        {"D:voc/HELLO.wav", root_ + "/Voc/Hello.WAV"},
        {"D:", root_},
        {"E:" + root_ + "\\VOC", root_ + "/Voc"},
        // a drive without a directory: the root stands for it
        {"C:" + root_ + "\\voc", root_ + "/Voc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NativePath(c.name), c.native) << c.name;
    platform::SetDriveMap(nullptr);
}

}  // namespace
