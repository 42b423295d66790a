/*
 * Tests the protect command, which turns a plain script file into a protected one, both through
 * the built executable and by calling RunProtectCommand directly. Each test gets its own mkdtemp
 * directory, which TearDown removes. Write places input files there, and Run captures the
 * command's messages in a temporary file. The first test checks that the script cache loads the
 * output back as protected with the original text, and that a missing input exits with 1. The
 * second checks that each failure names its cause and leaves no output file.
 */
#include "app/protect_command.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/protected_script.h"
#include "engine/script_file_cache.h"

namespace {

namespace fs = std::filesystem;

class ProtectCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing six Xs in place, so the pattern must be a writable buffer;
        // a null return fails setup.
        std::string pattern = (fs::temp_directory_path() / "kvsprotectXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        // The temporary ofstream is flushed and closed at the end of this statement, so the file
        // is complete before its path is returned.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    // Runs the command with its messages captured.
    int Run(const std::string& in, const std::string& out, std::string& messages) {
        std::FILE* err = std::tmpfile();
        int rc = app::RunProtectCommand(in, out, err);
        // The file position is at the end after the command writes, so it is rewound before the
        // messages are read back from the start.
        std::rewind(err);
        char buf[512];
        messages.clear();
        while (size_t n = std::fread(buf, 1, sizeof buf, err))
            messages.append(buf, n);
        std::fclose(err);
        return rc;
    }

    std::string dir_;
};

TEST_F(ProtectCommand, ExecutableWritesAFileTheCacheReadsBack) {
    const std::string plain = "WaitRing(0)\r\nAnswer(1)\r\n";
    std::string in = Write("plain.kvs", plain);
    std::string out = dir_ + "/protected.kvs";
    std::string command = std::string(WINDRELLE_BINARY) + " protect " + in + " " + out;
    // std::system returns a wait status, so WIFEXITED and WEXITSTATUS are needed to get the exit
    // code.
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    engine::TagMemKvs cache;
    // Loading through the cache shows the written file is in the form the engine reads, and its
    // text decodes back to the original bytes, CRLFs included.
    std::optional<engine::ScriptFileText> text = cache.Load(out, false, false);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isProtected);
    EXPECT_EQ(std::string(text->data(), text->length()), plain);

    command =
        std::string(WINDRELLE_BINARY) + " protect " + dir_ + "/none.kvs " + out + " 2>/dev/null";
    status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(ProtectCommand, FailuresSayWhatWentWrong) {
    std::string good = Write("good.kvs", "x = 1");
    std::string empty = Write("empty.kvs", "");
    std::string already = Write("already.kvs", engine::ProtectScript("x = 1"));
    // The cases are a missing file, a directory, an empty file, an already protected file, and an
    // output in a directory that does not exist; each must return 1.
    struct Case {
        std::string in, out, message;
    } cases[] = {
        {dir_ + "/none.kvs", dir_ + "/o1.kvs", "cannot read " + dir_ + "/none.kvs"},
        {dir_, dir_ + "/o2.kvs", "cannot read " + dir_},
        {empty, dir_ + "/o3.kvs", "is empty"},
        {already, dir_ + "/o4.kvs", "already a protected script"},
        {good, dir_ + "/no/such/dir/o5.kvs", "cannot write " + dir_ + "/no/such/dir/o5.kvs"},
    };
    for (const Case& c : cases) {
        std::string messages;
        EXPECT_EQ(Run(c.in, c.out, messages), 1) << c.in;
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        // No output may be left after any failure, including the failed write.
        EXPECT_FALSE(fs::exists(c.out)) << c.out;
    }
}

}  // namespace
