// The call generator against a software board whose line 0 is an IVR run on a thread of
// its own (answer, prompt, keys, hang up), on the real clock.
#include <atomic>

#include "app/board_callgen.h"
#include "platform/thread.h"
#include "telephony/soft_board/board_control_server.h"
#include "telephony/board/dj_ss1.h"
#include "telephony/soft_board/soft_board.h"
#include "tests/app/temp_dir.h"
#include "tests/platform/instance_env.h"

namespace {

// Rewinds first, so each call returns everything written so far, earlier messages included.
std::string Text(std::FILE* f) {
    std::string s;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
}

// A temporary working directory plus a suffix of its own for this test's instance-named objects.
class CallGenerator : public TempDirTest {
  protected:
    ScopedInstanceSuffix instance_;
};

TEST_F(CallGenerator, BadArgumentsAndNoBoard) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Each of these four word lists is rejected with status 1, and the usage text goes to err.
    for (auto words : std::vector<std::vector<std::string>>{
             {"callgen"}, {"callgen", "0", "5"}, {"callgen", "2", "x"}, {"callgen", "2", "5", "1", "5000"}}) {
        EXPECT_EQ(app::RunCallGenerator(words, out, err), 1);
    }
    EXPECT_NE(Text(err).find("usage: callgen"), std::string::npos);
    // Well-formed arguments with no board listening give status 2.
    EXPECT_EQ(app::RunCallGenerator({"callgen", "1", "1"}, out, err), 2);
    EXPECT_NE(Text(err).find("no software board is running"), std::string::npos);
    std::fclose(out);
    std::fclose(err);
}

TEST_F(CallGenerator, CallsAnIvrLine) {
    WriteAll("prompt.voc", std::string(800, '\xD5'));  // 100 ms
    telephony::SoftBoardConfig cfg;
    auto board = std::make_shared<telephony::SoftBoard>(cfg);
    std::string error;
    // The control socket must be up before the generator runs, or it reports that no software
    // board is running.
    ASSERT_TRUE(board->StartControl(telephony::BoardSocketPath(), error)) << error;
    auto drive = std::make_unique<telephony::TagDjSs1Drive>(board, board);
    std::unique_ptr<telephony::TagTelLine> line = drive->MakeLine(0, 0);
    auto& call = *line->pKvCall;
    std::atomic<int> served{0};
    platform::Thread ivr;
    // Loops until abort is set or WaitRing returns nonzero; each answered call plays the prompt,
    // collects keys up to '#', hangs up and counts one call served.
    ivr.Start([&] {
        while (!call.IsAbort()) {
            if (call.WaitRing(10) != 0 || call.IsAbort()) break;
            call.Play("prompt.voc", 1, 0);
            std::string keys;
            call.GetKeys(keys, 10, 10, '#');
            call.Hangup();
            ++served;
        }
    });
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // The report shows seed=7, so the third number is taken as the seed.
    EXPECT_EQ(app::RunCallGenerator({"callgen", "1", "1", "7"}, out, err), 0) << Text(err);
    // The IVR thread waits for rings in a loop, so setting abort is what ends it before the join.
    call.SetAbort(true);
    ivr.Join();
    std::string report = Text(out);
    EXPECT_NE(report.find("callers=1"), std::string::npos) << report;
    EXPECT_NE(report.find("seed=7"), std::string::npos);
    // The text "completed=0" must not appear in the report.
    EXPECT_EQ(report.find("completed=0"), std::string::npos) << report;
    EXPECT_NE(report.find("failed=0 abandoned=0"), std::string::npos) << report;
    EXPECT_GE(served.load(), 1);
    std::fclose(out);
    std::fclose(err);
    // The line goes before the drive that made it.
    line.reset();
    drive.reset();
}

}  // namespace
