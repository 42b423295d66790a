// Call-flow tests: reading test files and key presses, and `windrelle test` and
// `windrelle run --keys/--fast` from the outside: flows that pass, flows that fail at each
// kind of step (the report names the step), the JUnit file read back by xmllint, coverage
// figures of a script with known branches, the fixtures, and the example's own flows.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/flow_file.h"
#include "app/key_presses.h"
#include "temp_dir.h"

namespace {

using app::FlowStep;

// Settings before the first flow apply to the whole suite, blank lines and '#' lines are skipped,
// and each step keeps its words, text, delay and line in the flow file.
TEST(FlowFile, ReadsSettingsFlowsAndSteps) {
    app::FlowSuite suite;
    std::string error;
    ASSERT_TRUE(app::ParseFlowText("# c\nscript s.kvs\nline 3\nworkdir sub\n\nflow one\ncall 8001 114\n"
                                   "expect prompt menu\npress 12# after 2.5\nexpect number 1 shi 2\n"
                                   "expect dial 5551\nrefuse busy\nexpect print a : b\nhangup\n",
                                   "dir/t.flow", suite, error))
        << error;
    EXPECT_EQ(suite.script, "s.kvs");
    EXPECT_EQ(suite.line, 3);
    // workdir is taken relative to the flow file's directory, so dir/t.flow with workdir sub gives
    // dir/sub.
    EXPECT_EQ(suite.baseDir, "dir/sub");
    ASSERT_EQ(suite.cases.size(), 1u);
    const std::vector<FlowStep>& steps = suite.cases[0].steps;
    // There are eight steps from call to hangup; the call and expect number lines are split into
    // words, while expect print keeps the rest of its line as one text, spaces included.
    ASSERT_EQ(steps.size(), 8u);
    EXPECT_EQ(steps[0].words, (std::vector<std::string>{"8001", "114"}));
    EXPECT_EQ(steps[2].kind, FlowStep::Kind::kPress);
    EXPECT_EQ(steps[2].text, "12#");
    // after 2.5 seconds becomes 2500 ms.
    EXPECT_EQ(steps[2].afterMs, 2500);
    EXPECT_EQ(steps[3].words, (std::vector<std::string>{"1", "shi", "2"}));
    EXPECT_EQ(steps[5].kind, FlowStep::Kind::kRefuse);
    EXPECT_EQ(steps[6].text, "a : b");
    // hangup is the 14th line of the text, counting the comment line as 1.
    EXPECT_EQ(steps[7].fileLine, 14);
}

TEST(FlowFile, RefusesWhatItCannotUseWithTheLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"flow a\ncall\n", "t.flow:0: no script named"},
        {"script s\n", "t.flow:0: no flow"},
        {"script s\nflow a\n", "t.flow:2: flow 'a' has no steps"},
        {"script s\nflow a\nexpect prompt x\n", "t.flow:3: a flow starts with a call"},
        {"script s\nflow a\ncall\npress 1x\n", "t.flow:4: press needs keys"},
        {"script s\nflow a\ncall\npress 1 later 2\n", "t.flow:4: press KEYS [after SECONDS]"},
        {"script s\nflow a\ncall\nexpect moon\n", "t.flow:4: unknown expectation 'moon'"},
        {"script s\nflow a\ncall\nwhistle\n", "t.flow:4: unknown step 'whistle'"},
        {"script s\nflow a\ncall\nexpect prompt\n", "t.flow:4: expect prompt needs a value"},
        {"script s\nflow a\ncall\nrefuse maybe\n", "t.flow:4: refuse takes busy or error"},
        {"script s\nline 5000\n", "t.flow:2: line needs 0 .. 4095"},
        {"script s\nhttp 10.0.0.1:80 / 200 x\n", "t.flow:2: the http stub listens on loopback only"},
        {"script s\nhttp 127.0.0.1:80 nopath 200\n", "t.flow:2: http HOST:PORT PATH STATUS"},
        {"script s\nstart 2026-13-01 00:00:00\n", "t.flow:2: start YYYY-MM-DD HH:MM:SS"},
        {"script s\nexpect prompt x\n", "t.flow:2: 'expect' before the first flow"},
    };
    for (const Case& c : cases) {
        app::FlowSuite suite;
        std::string error;
        EXPECT_FALSE(app::ParseFlowText(c.text, "t.flow", suite, error)) << c.text;
        // The error must start with the expected text; any detail after it is not compared.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave: " << error;
    }
}

TEST(KeyPresses, ReadsTimesAndPromptsInOrder) {
    std::vector<app::KeyPress> presses;
    std::string error;
    // Entries are KEYS@WHEN separated by commas: a number is seconds (2.5 gives 2500 ms), a word
    // is a prompt name with atMs -1, no @ gives 0 ms, and prompt:3 makes a numeric prompt name.
    ASSERT_TRUE(app::ParseKeyPresses("1@2.5,98537#@account,*,7@prompt:3", presses, error)) << error;
    ASSERT_EQ(presses.size(), 4u);
    EXPECT_EQ(presses[0].keys, "1");
    EXPECT_EQ(presses[0].atMs, 2500);
    EXPECT_EQ(presses[1].keys, "98537#");
    EXPECT_EQ(presses[1].atMs, -1);
    EXPECT_EQ(presses[1].afterPrompt, "account");
    EXPECT_EQ(presses[2].atMs, 0);
    EXPECT_EQ(presses[3].afterPrompt, "3");
    // Refused are empty input, a missing time, a key that is not a phone key, a malformed number,
    // a time too large and an empty first entry.
    for (const char* bad : {"", "1@", "x@2", "1@2.5.5", "1@99999999", ",1"})
        EXPECT_FALSE(app::ParseKeyPresses(bad, presses, error)) << bad;
}

// Runs the built binary through a shell and collects everything it prints.
class FlowCommandTest : public TempDirTest {
  protected:
    // Returns the exit code, or -1 when the pipe cannot be opened or the process did not exit
    // normally.
    int Shell(const std::string& command, std::string& out) {
        std::FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return -1;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        const int status = ::pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int Test(const std::string& args, std::string& out) {
        // 2>&1 so the report and any errors are read as one stream.
        return Shell("'" + binary_ + "' test " + args + " 2>&1", out);
    }
    const std::string binary_ = WINDRELLE_BINARY;
};

// A menu line: key 1 dials out, any other key reads a number and shows a text.
const char kMenuScript[] =
    "WaitRing(0)\n"                // 1
    "Answer(1)\n"                  // 2
    "Play(\"hello\")\n"            // 3
    "k = \"\"\n"                   // 4
    "GetKeys(k, 1, 5)\n"           // 5
    "if(k == \"1\")\n"             // 6
    "{\n"                          // 7
    "Print(\"one\")\n"             // 8
    "OutCall(\"5551\")\n"          // 9
    "Print(\"dialled \" + _retVal)\n"  // 10
    "}\n"                          // 11
    "else\n"                       // 12
    "{\n"                          // 13
    "TxtSpeak(\"other\", 0, 0)\n"  // 14
    "DispInfo(0, \"shown\")\n"     // 15
    "}\n"                          // 16
    "Hangup()\n"                   // 17
    "OnDisconn()\n"                // 18
    "Print(\"bye\")\n";            // 19

TEST_F(FlowCommandTest, FlowsPassAndEachKindOfStepFailsByName) {
    WriteAll("menu.kvs", kMenuScript);
    // Two flows pass and seven fail, each at a different kind of step. Refusing the dial as busy
    // makes the script print _retVal as -3.
    WriteAll("menu.flow",
             "script menu.kvs\n"
             "flow key 1 dials\n"          // 2
             "call 8001 114\n"
             "expect answer\n"
             "expect prompt hello\n"
             "expect keys\n"
             "press 1\n"
             "expect print one\n"
             "expect dial 5551\n"
             "refuse busy\n"
             "expect print dialled -3\n"   // 11
             "expect hangup\n"
             "expect print bye\n"
             "flow other keys speak\n"     // 14
             "call\n"
             "press 2 after 3\n"
             "expect speech other\n"
             "expect text shown\n"
             "expect hangup\n"
             "flow wrong prompt\n"         // 20
             "call\n"
             "expect prompt goodbye\n"     // 22
             "flow wrong print\n"          // 23
             "call\n"
             "press 1\n"
             "expect print two\n"          // 26
             "flow wrong number dialled\n" // 27
             "call\n"
             "press 1\n"
             "expect dial 5552\n"          // 30
             "flow keys never awaited twice\n"  // 31
             "call\n"
             "expect keys\n"
             "expect keys\n"               // 34
             "flow no hang-up by the script\n"  // 35
             "call\n"
             "hangup\n"
             "expect hangup\n"             // 38
             "flow a second call never comes\n"  // 39
             "call\n"
             "expect hangup\n"
             "call\n"
             "expect answer\n"
             "expect answer\n"             // 44
             "flow wrong text\n"           // 45
             "call\n"
             "press 2\n"
             "expect text hidden\n");      // 48
    std::string out;
    // Any failing flow makes the status 1, and --junit also writes report.xml.
    EXPECT_EQ(Test("menu.flow --junit report.xml", out), 1) << out;
    EXPECT_NE(out.find("  PASS  key 1 dials"), std::string::npos) << out;
    EXPECT_NE(out.find("  PASS  other keys speak"), std::string::npos) << out;
    // Each failing step is named exactly once, with its line in the flow file.
    for (const char* step : {"(line 22: expect prompt goodbye)", "(line 26: expect print two)",
                             "(line 30: expect dial 5552)", "(line 34: expect keys)",
                             "(line 38: expect hangup)", "(line 44: expect answer)",
                             "(line 48: expect text hidden)"})
        EXPECT_EQ(CountOf(out, step), 1) << step << "\n" << out;
    EXPECT_EQ(CountOf(out, "  FAIL  "), 7) << out;
    EXPECT_NE(out.find("9 flows: 2 passed, 7 failed"), std::string::npos) << out;
    // What happened instead, and where the script was.
    EXPECT_NE(out.find("dials 5551"), std::string::npos) << out;
    EXPECT_NE(out.find("prints \"one\""), std::string::npos) << out;
    EXPECT_NE(out.find("line 17: Hangup()"), std::string::npos) << out;

    std::string xml;
    // xmllint prints the testcase count, the failed count, the failures attribute and the first
    // failed testcase's name, separated by spaces.
    EXPECT_EQ(Shell("xmllint --xpath 'concat(count(//testcase), \" \", "
                    "count(//testcase[failure]), \" \", /testsuites/@failures, \" \", "
                    "//testcase[failure][1]/@name)' report.xml",
                    xml),
              0);
    // wrong prompt is the first flow in the file that fails.
    EXPECT_EQ(xml, "9 7 7 wrong prompt\n");
}

// Exit 0 needs every flow to pass; a failing flow or a script that does not compile gives 1, and a
// malformed flow file gives 2.
TEST_F(FlowCommandTest, ExitStatusZeroOnlyWhenEveryFlowPasses) {
    WriteAll("menu.kvs", kMenuScript);
    WriteAll("good.flow", "script menu.kvs\nflow a\ncall\npress 2\nexpect hangup\n");
    std::string out;
    EXPECT_EQ(Test("good.flow", out), 0) << out;
    WriteAll("broken.kvs", "Play(\n");
    WriteAll("broken.flow", "script broken.kvs\nflow a\ncall\n");
    out.clear();
    EXPECT_EQ(Test("broken.flow", out), 1) << out;
    EXPECT_NE(out.find("does not compile"), std::string::npos) << out;
    out.clear();
    WriteAll("bad.flow", "script menu.kvs\nflow a\nexpect keys\n");
    // A flow whose first step is not call is a flow-file error, status 2, reported with the file
    // and line.
    EXPECT_EQ(Test("bad.flow", out), 2) << out;
    EXPECT_NE(out.find("bad.flow:3: a flow starts with a call"), std::string::npos) << out;
}

TEST_F(FlowCommandTest, ALoopThatNeverWaitsFailsInsteadOfHanging) {
    // Sleep(60) in an endless loop only moves virtual time on; after an hour of it the flow fails
    // instead of the test hanging.
    WriteAll("spin.kvs", "WaitRing(0)\nwhile(1)\n{\nSleep(60)\n}\n");
    WriteAll("spin.flow", "script spin.kvs\nflow a\ncall\nexpect hangup\n");
    std::string out;
    EXPECT_EQ(Test("spin.flow", out), 1) << out;
    EXPECT_NE(out.find("an hour of virtual time"), std::string::npos) << out;
}

TEST_F(FlowCommandTest, CoverageCountsLinesAndBranches) {
    WriteAll("menu.kvs", kMenuScript);
    WriteAll("one.flow", "script menu.kvs\nflow a\ncall\npress 1\nexpect hangup\n");
    std::string out;
    // --coverage-dir . writes the HTML coverage page into the working directory.
    ASSERT_EQ(Test("one.flow --coverage --coverage-dir .", out), 0) << out;
    // Key 1 only: the else part (lines 13-16) never runs, the if is never false. The else
    // itself is no statement: it only marks where the other part begins.
    EXPECT_NE(out.find(": 14 of 18 statement lines ran, 1 of 2 branches taken"), std::string::npos)
        << out;
    EXPECT_NE(out.find("menu.kvs(6): false never taken: if(k == \"1\")"), std::string::npos) << out;
    EXPECT_NE(out.find("menu.kvs(14): TxtSpeak"), std::string::npos) << out;
    const std::string page = ReadAll("coverage_menu.kvs.html");
    EXPECT_NE(page.find("<tr class=\"never\"><td class=\"n\">14</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<tr class=\"partly\"><td class=\"n\">6</td>"), std::string::npos) << page;

    WriteAll("two.flow", "script menu.kvs\nflow b\ncall\npress 2\nexpect hangup\n");
    out.clear();
    // Coverage adds up across flow files: keys 1 and 2 together run both parts of the if.
    ASSERT_EQ(Test("one.flow two.flow --coverage", out), 0) << out;
    EXPECT_NE(out.find(": 18 of 18 statement lines ran, 2 of 2 branches taken"), std::string::npos)
        << out;
}

TEST_F(FlowCommandTest, SwitchCasesAreBranches) {
    WriteAll("sw.kvs",
             "WaitRing(0)\nk = \"\"\nGetKeys(k, 1, 5)\nswitch(k)\n{\ncase(\"1\")\n{\nPrint(\"a\")\n}\n"
             "case(\"2\")\n{\nPrint(\"b\")\n}\ndefault()\n{\nPrint(\"c\")\n}\n}\nHangup()\n");
    WriteAll("sw.flow", "script sw.kvs\nflow a\ncall\npress 2\nexpect print b\nexpect hangup\n"
                        "flow b\ncall\npress 9\nexpect print c\nexpect hangup\n");
    std::string out;
    ASSERT_EQ(Test("sw.flow --coverage", out), 0) << out;
    EXPECT_NE(out.find("2 of 3 branches taken"), std::string::npos) << out;
    EXPECT_NE(out.find("sw.kvs(4): case at line 6 never taken"), std::string::npos) << out;
}

// Binding to port 0 on loopback lets the kernel choose a free port, read back with getsockname;
// the socket is closed before the port is given to the http fixture.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port is turned back into host byte order before it is returned.
    return ntohs(addr.sin_port);
}

TEST_F(FlowCommandTest, SqliteAndHttpFixturesAreThereForTheScript) {
    const std::string port = std::to_string(FreeLoopbackPort());
    // SQL that builds the database: one account, id 7, with balance 1250.
    WriteAll("accounts.sql", "create table acct (id integer, balance integer);\n"
                             "insert into acct values (7, 1250);\n");
    // The script reads the balance, sets it to zero, then fetches /rate from the stub, which the
    // flow declares as answering status 200 with body 3.5%.
    WriteAll("bank.kvs",
             "WaitRing(0)\n"
             "h = -1\n"
             "DbOpen(4, \"Driver=SQLite3;Database=accounts.db\", \"\", \"\", \"\", h)\n"
             "DbExec(h, \"select balance from acct where id = 7\")\n"
             "v = \"\"\n"
             "DbGetField(h, \"balance\", 1, v)\n"
             "Print(\"balance \" + v)\n"
             "DbExec(h, \"update acct set balance = 0\")\n"
             "body = \"\"\nhead = \"\"\n"
             "Http(\"GET\", \"http://127.0.0.1:" + port + "/rate\", \"\", \"\", body, head)\n"
             "Print(\"rate \" + body)\n"
             "Hangup()\n");
    // Each flow starts from a fresh database: the update of the first is gone.
    WriteAll("bank.flow", "script bank.kvs\nsqlite accounts.db accounts.sql\n"
                          "http 127.0.0.1:" + port + " /rate 200 3.5%\n"
                          "flow a\ncall\nexpect print balance 1250\nexpect print rate 3.5%\n"
                          "flow b\ncall\nexpect print balance 1250\n");
    std::string out;
    // Status 0 means both flows passed, so flow b still saw 1250 after flow a's update.
    EXPECT_EQ(Test("bank.flow", out), 0) << out;
}

TEST_F(FlowCommandTest, VirtualTimeRunsTheSameStepsAsRealTime) {
    // A key pressed 1.2 s into a 3-second key wait, then a 1-second sleep: the script sees
    // the same keys and the same elapsed time (2.2 s, in half seconds) in both runs.
    WriteAll("t.kvs",
             "t0 = 0\nGetTick(t0)\nk = \"\"\nr = GetKeys(k, 1, 3)\nPrint(\"keys \" + r + \" \" + k)\n"
             "Sleep(1)\nt1 = 0\nGetTick(t1)\nd = t1 - t0\nd = d / 500\nPrint(\"half seconds \" + d)\n"
             "return(0)\n");
    std::string real;
    std::string fast;
    // Without --fast the run takes real seconds; stderr is discarded so that only the printed
    // lines are compared.
    ASSERT_EQ(Shell("'" + binary_ + "' run t.kvs --keys 4@1.2 2>/dev/null", real), 0);
    ASSERT_EQ(Shell("'" + binary_ + "' run t.kvs --keys 4@1.2 --fast 2>/dev/null", fast), 0);
    // Each Print line is prefixed "0 : ". GetKeys returned 1 with key 4; 2.2 s is 2200 ms, and
    // 2200 / 500 prints 4, so the whole part is kept, and the real run's few extra milliseconds do
    // not change it.
    EXPECT_EQ(fast, "0 : keys 1 4\n0 : half seconds 4\n");
    EXPECT_EQ(real, fast);
}

TEST_F(FlowCommandTest, KeysAfterAPromptReachTheNextKeyWait) {
    std::filesystem::create_directory("p");
    // The directory p is empty, yet Play("menu") still counts as the prompt named menu, so keys 12
    // arrive after it and reach GetKeys, which waits up to 2 seconds.
    WriteAll("k.kvs", "SetSndDir(\"p\", \"\", \"\")\nPlay(\"menu\")\nk = \"\"\nGetKeys(k, 3, 2)\n"
                      "Print(k)\nreturn(0)\n");
    std::string out;
    ASSERT_EQ(Shell("'" + binary_ + "' run k.kvs --fast --keys 12@menu 2>/dev/null", out), 0);
    EXPECT_EQ(out, "0 : 12\n");
}

// The example's flow test files, one per menu branch, run by the test command from a copy
// of the example, with every branch of the script taken.
TEST_F(FlowCommandTest, TheExampleFlowsPassAndTakeEveryBranch) {
    // demo.kvs and the .flow files are copied into the temp directory, keeping the tests/ folder,
    // so the test command runs a copy of the example.
    const std::filesystem::path source = WINDRELLE_SOURCE_DIR "/examples";
    std::filesystem::create_directory("tests");
    std::filesystem::copy_file(source / "demo.kvs", "demo.kvs");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(source / "tests")) {
        // Only .flow entries are copied and counted.
        if (entry.path().extension() != ".flow") continue;
        std::filesystem::copy_file(entry.path(), std::filesystem::path("tests") / entry.path().filename());
        ++files;
    }
    // At least four flow files are expected.
    ASSERT_GE(files, 4);
    std::string out;
    // Given a directory, the test command runs every flow file in it.
    ASSERT_EQ(Test("tests --coverage", out), 0) << out;
    EXPECT_EQ(CountOf(out, "  FAIL  "), 0) << out;
    const size_t at = out.find(" branches taken");
    ASSERT_NE(at, std::string::npos) << out;
    // The report reads "..., T of N branches taken": T lies between the last ", " and " of ", and
    // N between " of " and " branches taken". With 6 of 6, both substrings are "6".
    const size_t of = out.rfind(" of ", at);
    const size_t comma = out.rfind(", ", of);
    EXPECT_EQ(out.substr(comma + 2, of - comma - 2), out.substr(of + 4, at - of - 4)) << out;
    // No branch may be listed as never taken.
    EXPECT_EQ(out.find("branches never taken"), std::string::npos) << out;
}

}  // namespace
