// The text bound (MAX_TEXT_SIZE) as the built-ins apply it: a built-in whose text would
// pass it returns -3 and writes nothing, with a run log line; FileRead( gives the file back
// unread, so that a script may read it in parts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "engine/tag_tel_basic.h"
#include "engine/text_limit.h"
#include "tests/builtins/builtin_fixture.h"

namespace builtins_test {
namespace {

class CapturedLog : public base::LogSink {
  public:
    void WriteRun(const char* text) override { lines.emplace_back(text); }
    void WriteRaw(const char*) override {}
    std::vector<std::string> lines;
};

class TextBound : public BuiltinTest {
  protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        engine::SetMaxTextBytes(kBound);
        engine::InstanceSetup setup;
        line_ = std::make_unique<engine::TagTelBasic>(setup, engine::TagTelBasic::NoCompile{});
    }
    void TearDown() override {
        line_.reset();
        engine::SetMaxTextBytes(0);
        if (!file_.empty()) std::remove(file_.c_str());
        BuiltinTest::TearDown();
    }
    int RunOn(std::string_view name, std::initializer_list<engine::TagVar*> args) {
        engine::BuiltinFactory factory = engine::FindBuiltinFactory(name);
        if (factory == nullptr) {
            ADD_FAILURE() << "no built-in " << name;
            return -999;
        }
        return factory(engine::BuiltinArgs(args.begin(), args.size()), line_.get())->Run();
    }

    // A file of bytes in the test's temporary directory; its path.
    const std::string& WriteFile(const std::string& bytes) {
        file_ = testing::TempDir() + "text_bound_" + std::to_string(::getpid()) + ".txt";
        std::ofstream(file_, std::ios::binary) << bytes;
        return file_;
    }

    static constexpr size_t kBound = 1024;
    std::string file_;
    std::unique_ptr<engine::TagTelBasic> line_;
};

TEST_F(TextBound, BuiltinsPastTheBoundReturnMinus3AndWriteNothing) {
    const struct {
        const char* name;
        std::vector<engine::TagVar*> args;  // the out cell is always the last one here
        int result;
    } cases[] = {
        {"Repeatstr(", {&Text("ab"), &Int(512)}, 0},
        {"Repeatstr(", {&Text("ab"), &Int(513)}, -3},
        {"Repeatstr(", {&Int(32), &Int(1100000000)}, -3},
        {"Hex(", {&Int(1), &Int(2000)}, -3},
        {"Str(", {&Float(1.0), &Int(2000), &Int(0)}, -3},
        {"StrToUnicode(", {&Text(std::string(600, 'a')), &Int(0)}, -3},  // 1200 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::to_string(c.args.back()->ToInt()));
        engine::TagVar& out = Text("old");
        std::vector<engine::TagVar*> args = c.args;
        if (std::string(c.name) == "Repeatstr(") {
            args.insert(args.begin(), &out);
        } else {
            args.push_back(&out);
        }
        auto op = engine::FindBuiltinFactory(c.name)(
            engine::BuiltinArgs(args.data(), args.size()), nullptr);
        EXPECT_EQ(op->Run(), c.result);
        if (c.result == -3) {
            EXPECT_EQ(out.Bytes(), "old");
        }
    }
}

TEST_F(TextBound, FileReadOfMoreThanTheBoundLeavesTheFileToBeReadInParts) {
    const std::string& path = WriteFile(std::string(1500, 'x'));
    engine::TagVar& handle = Int(0);
    ASSERT_GE(RunOn("FileOpen(", {&Text(path), &Text("r"), &handle}), 0);
    engine::TagVar& text = Text("old");
    EXPECT_EQ(RunOn("FileRead(", {&handle, &Int(0), &text}), -3);  // the whole rest
    EXPECT_EQ(text.Bytes(), "old");
    EXPECT_EQ(RunOn("FileRead(", {&handle, &Int(5000), &text}), -3);
    EXPECT_EQ(RunOn("FileRead(", {&handle, &Int(1000), &text}), 1000);  // from the start
    EXPECT_EQ(RunOn("FileRead(", {&handle, &Int(0), &text}), 500);
    EXPECT_EQ(text.Length(), 500);
    RunOn("FileClose(", {&handle});
}

// The refusal is told in the run log: once, however often a script retries at once.
TEST_F(TextBound, ARefusalWritesOneRunLogLine) {
    CapturedLog log;
    base::LogSink* previous = base::SetLogSink(&log);
    // A thread of its own: the one-a-second limit is per thread.
    std::thread line([&] {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Run("Repeatstr(", {&Text("x"), &Text("ab"), &Int(513)}), -3);
    });
    line.join();
    base::SetLogSink(previous);
    EXPECT_EQ(log.lines, std::vector<std::string>{
                             "Text too long: Repeatstr( would make 1026 bytes; MAX_TEXT_SIZE "
                             "allows 1024"});
}

}  // namespace
}  // namespace builtins_test
