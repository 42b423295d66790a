// `windrelle run` from the outside: the line number in Print's lines, the
// quit request from a signal, and the exit status of a script that does not
// compile or asks for a line number beyond what run makes.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "engine/protected_script.h"
#include "temp_dir.h"

namespace {

class RunCommandTest : public TempDirTest {
  protected:
    // Runs a shell command in the test directory; stdout into out.
    int Shell(const std::string& command, std::string& out) {
        std::FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return -1;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        const int status = ::pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string binary_ = WINDRELLE_BINARY;
};

TEST_F(RunCommandTest, PrintLinesCarryTheLineNumberGiven) {
    WriteAll("s.kvs", "Print(\"x\")\nPrint(_lineNo)\nreturn(0)\n");
    std::string out;
    EXPECT_EQ(Shell("'" + binary_ + "' run s.kvs --line 7 2>/dev/null", out), 0);
    EXPECT_EQ(out, "7 : x\n7 : 7\n");
}

TEST_F(RunCommandTest, TerminationSignalRunsTheQuitHandler) {
    WriteAll("s.kvs",
             "Print(\"started\")\nwhile(1)\n{\n}\nOnSysQuit()\nPrint(\"quitting\")\nreturn(0)\n");
    std::string ignored;
    // The signal is sent once the script runs (it has printed).
    const int status = Shell("'" + binary_ +
                                 "' run s.kvs >out.txt 2>/dev/null & p=$!; "
                                 "for i in $(seq 300); do grep -q started out.txt && break; "
                                 "sleep 0.1; done; kill -TERM $p; wait $p",
                             ignored);
    EXPECT_EQ(status, 143);  // a run ended by SIGTERM says so
    EXPECT_EQ(ReadAll("out.txt"), "0 : started\n0 : quitting\n");
}

// A protected script runs from its plain text, as the line host runs it, not from its
// scrambled bytes.
TEST_F(RunCommandTest, ProtectedScriptRunsAsOnTheLineHost) {
    WriteAll("p.kvs", engine::ProtectScript("Print(\"plain\")\nreturn(0)\n"));
    std::string out;
    EXPECT_EQ(Shell("'" + binary_ + "' run p.kvs 2>/dev/null", out), 0);
    EXPECT_EQ(out, "0 : plain\n");
}

TEST_F(RunCommandTest, ExitCodeNeverWrapsToSuccess) {
    const struct {
        const char* code;
        int status;
    } cases[] = {{"0", 0}, {"3", 3}, {"255", 255}, {"256", 255}, {"512", 255}, {"-1", 255},
                 {"2147483647", 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        WriteAll("s.kvs", std::string("Exit(") + c.code + ")\nreturn(0)\n");
        std::string out;
        EXPECT_EQ(Shell("'" + binary_ + "' run s.kvs 2>/dev/null", out), c.status);
    }
}

TEST_F(RunCommandTest, InterruptEndsWithStatus130) {
    WriteAll("s.kvs", "Print(\"started\")\nwhile(1)\n{\nSleep(0.05)\n}\nreturn(0)\n");
    std::string ignored;
    const int status = Shell("'" + binary_ +
                                 "' run s.kvs >out.txt 2>/dev/null & p=$!; "
                                 "for i in $(seq 300); do grep -q started out.txt && break; "
                                 "sleep 0.1; done; kill -INT $p; wait $p",
                             ignored);
    EXPECT_EQ(status, 130);
}

// Print lines and run log lines share one file: every line of both arrives whole.
TEST_F(RunCommandTest, RunLogOnARedirectedStandardErrorKeepsEveryLine) {
    WriteAll("s.kvs",
             "i = 0\nwhile(i < 200)\n{\nPrint(\"line \" + i)\ni++\n}\nExit(0)\nreturn(0)\n");
    std::string ignored;
    EXPECT_EQ(Shell("'" + binary_ + "' run s.kvs >all.txt 2>&1", ignored), 0);
    const std::string all = ReadAll("all.txt");
    for (const char* text : {"System Start...", "0 : line 0\n", "0 : line 199\n", "Exit()!",
                             "System Closed."}) {
        EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all.substr(0, 300);
    }
}

// A reader that goes away ends the run: the log holds no read end of its own pipe.
TEST_F(RunCommandTest, RunLogIntoAClosedPipeDoesNotHoldTheProcess) {
    WriteAll("s.kvs", "while(1)\n{\nx = Eval(\"1 +\")\n}\nreturn(0)\n");
    std::string out;
    Shell("bash -c \"timeout -s KILL 60 '" + binary_ +
              "' run s.kvs 2>&1 >/dev/null | head -c 100 >/dev/null; echo \\${PIPESTATUS[0]}\"",
          out);
    EXPECT_NE(out, "137\n");  // killed by the timeout: it was blocked
    EXPECT_NE(out, "");
}

TEST_F(RunCommandTest, ScriptThatDoesNotCompileExitsWithItsDiagnostics) {
    WriteAll("s.kvs", "x = y + 1\nPrint(x)\nreturn(0)\n");
    std::string out;
    EXPECT_EQ(Shell("'" + binary_ + "' run s.kvs 2>err.txt", out), 2);
    EXPECT_EQ(out, "");
    const std::string err = ReadAll("err.txt");
    EXPECT_NE(err.find("[Error]s.kvs(1): "), std::string::npos) << err;
    EXPECT_TRUE(Exists("errmsg0.txt"));
}

TEST_F(RunCommandTest, LineAboveTheHighestRunLineIsRefused) {
    WriteAll("s.kvs", "Print(\"x\")\nreturn(0)\n");
    for (const char* line : {"4096", "2147483647"}) {
        std::string out;
        EXPECT_EQ(Shell("'" + binary_ + "' run s.kvs --line " + line + " 2>err.txt", out), 2);
        EXPECT_EQ(out, "");
        EXPECT_NE(ReadAll("err.txt").find("above the highest line"), std::string::npos);
    }
}

TEST_F(RunCommandTest, Utf8ScriptsPrintTheSameGbkBytes) {
    // "中文" in UTF-8 bytes; the language holds it as GBK, shown as GBK under the C locale.
    const std::string word = "\xE4\xB8\xAD\xE6\x96\x87";
    const std::string expected = "0 : \xD6\xD0\xCE\xC4\n0 : \xD6\xD0\xCE\xC4\n";
    WriteAll("inc.kvs", "t = \"" + word + "\"\n");
    WriteAll("plain.kvs", "#include \"inc.kvs\"\ns = \"" + word + "\"\nPrint(s)\nPrint(t)\nreturn(0)\n");
    WriteAll("marked.kvs", "\xEF\xBB\xBFs = \"" + word + "\"\nPrint(s)\nPrint(\"" + word +
                               "\")\nreturn(0)\n");
    const struct {
        const char* command;
    } cases[] = {{"run plain.kvs --charset UTF-8"}, {"run marked.kvs"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::string out;
        EXPECT_EQ(Shell("LC_ALL=C '" + binary_ + "' " + c.command + " 2>/dev/null", out), 0);
        EXPECT_EQ(out, expected);
    }
}

TEST_F(RunCommandTest, MalformedUtf8IsReportedWithItsLine) {
    WriteAll("s.kvs", "x = 1\n// caf\xE9\nPrint(x)\nreturn(0)\n");  // a Latin-1 byte
    std::string out;
    EXPECT_EQ(Shell("LC_ALL=C '" + binary_ + "' check s.kvs --charset utf8", out), 1);
    EXPECT_NE(out.find("[Error]s.kvs(2): 脚本文件不是有效的UTF-8文本"),
              std::string::npos)
        << out;
    // The same file under the default character set is GBK and compiles.
    out.clear();
    EXPECT_EQ(Shell("LC_ALL=C '" + binary_ + "' check s.kvs", out), 0) << out;
}

}  // namespace
