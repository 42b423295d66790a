// windrelle check: compile only, print the diagnostics, exit status by errors.
#include "app/check_command.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/code_page.h"

#include "engine/protected_script.h"
#include "engine/script_file_cache.h"
#include "temp_dir.h"

namespace {

// Fixture that runs app::RunCheckCommand in a temporary directory with LC_ALL forced to C,
// capturing what it writes to its two streams in out_ and err_.
class CheckCommand : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The process-wide TagMemKvs table is emptied before every test so that nothing from an
        // earlier check carries over; tests that check twice empty it again in between.
        engine::TagMemKvs::Process().Empty();
        // The expectations are GBK bytes: what the streams carry under the C locale.
        const char* old = std::getenv("LC_ALL");
        // Only a set LC_ALL is saved, so TearDown can tell an unset variable apart from an empty
        // one and unset it rather than set it to "".
        if (old != nullptr) savedLcAll_ = old;
        setenv("LC_ALL", "C", 1);
    }
    void TearDown() override {
        if (savedLcAll_) {
            setenv("LC_ALL", savedLcAll_->c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
        TempDirTest::TearDown();
    }
    // The caller's LC_ALL, or nothing when it was unset.
    std::optional<std::string> savedLcAll_;
    // Temporary files stand in for stdout and stderr; both are read back into out_ and err_ before
    // the exit code is returned.
    int Check(const std::string& file, int line) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int rc = app::RunCheckCommand(file, line, out, err);
        out_ = Drain(out);
        err_ = Drain(err);
        return rc;
    }
    // The check leaves the position at the end, so the file is rewound before the whole of it is
    // read; the file is closed here and must not be used afterwards.
    static std::string Drain(std::FILE* f) {
        std::rewind(f);
        std::string text;
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, f))
            text.append(buf, n);
        std::fclose(f);
        return text;
    }
    std::string out_;
    std::string err_;
};

TEST_F(CheckCommand, PrintsTheDiagnosticsFileAndFailsOnErrors) {
    WriteAll("bad.kvs", "x = 1\ny = nosuch\nconst N = 1\nconst N = 1\n");
    EXPECT_EQ(Check("bad.kvs", 4), 1);
    const std::string written = ReadAll("errmsg4.txt");
    EXPECT_EQ(out_, written);
    // rfind with position 0 checks that the output starts with this text; the compile time after
    // it varies from run to run, so only this prefix is compared.
    EXPECT_EQ(
        written.rfind("[Error]bad.kvs(2): 表达式中的变量没有预先赋值:nosuch, y = nosuch\n"
                      "[Warning]bad.kvs(4): 常量重复定义, const N = 1\n\nbad.kvs: 总错误数: 1; "
                      "总警告数: 1; 编译时间: ",
                      0),
        0u);
    EXPECT_EQ(err_, "");
}

// A duplicate constant is only a warning, and warnings alone leave the exit code at 0.
TEST_F(CheckCommand, WarningsAloneSucceed) {
    WriteAll("warn.kvs", "const N = 1\nconst N = 1\n");
    EXPECT_EQ(Check("warn.kvs", 0), 0);
    EXPECT_NE(out_.find("[Warning]warn.kvs(2)"), std::string::npos);
}

// A protected file is checked from its plain text: the same diagnostics as the plain file.
TEST_F(CheckCommand, ProtectedFileIsCheckedAsTheLineHostCompilesIt) {
    const std::string text = "x = 1\ny = nosuch\nreturn(0)\n";
    WriteAll("p.kvs", engine::ProtectScript(text));
    EXPECT_EQ(Check("p.kvs", 0), 1);
    EXPECT_NE(out_.find("[Error]p.kvs(2): 表达式中的变量没有预先赋值:nosuch, y = nosuch\n"),
              std::string::npos)
        << out_;
    // The table is emptied before p.kvs is written again with new text, so the first check does
    // not affect the second.
    engine::TagMemKvs::Process().Empty();
    WriteAll("p.kvs", engine::ProtectScript("x = 1\nreturn(x)\n"));
    EXPECT_EQ(Check("p.kvs", 0), 0) << out_;
    EXPECT_EQ(out_, "");
}

TEST_F(CheckCommand, UnreadableFileIsAnErrorNotACrash) {
    EXPECT_EQ(Check("none.kvs", 0), 1);
    EXPECT_EQ(out_.rfind("[Error]none.kvs(0): 打不开文件错误, none.kvs\n", 0), 0u);
    EXPECT_NE(err_.find("windrelle check: cannot read none.kvs"), std::string::npos);
}

TEST_F(CheckCommand, ExecutableExitsByTheResult) {
    WriteAll("ok.kvs", "x = 1\nreturn(x)\n");
    WriteAll("bad.kvs", "x = \n");
    const std::string binary = WINDRELLE_BINARY;
    // std::system returns a wait status, hence WIFEXITED is checked before WEXITSTATUS is read.
    int status = std::system((binary + " check ok.kvs > out.txt").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll("out.txt"), "");
    status = std::system((binary + " check bad.kvs --line 3 > out.txt 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadAll("out.txt"), ReadAll("errmsg3.txt"));
    EXPECT_NE(ReadAll("out.txt").find("[Error]bad.kvs(1): 语法错误, x ="), std::string::npos);
}

// Under a UTF-8 locale a terminal reads UTF-8: the diagnostics are converted on the way
// out, and the diagnostics file keeps its GBK bytes.
TEST_F(CheckCommand, DiagnosticsFollowTheLocaleCharacterSet) {
    WriteAll("bad.kvs", "x = \n");
    const std::string binary = WINDRELLE_BINARY;
    for (const char* locale : {"C.UTF-8", "en_US.utf8", "C", "POSIX"}) {
        SCOPED_TRACE(locale);
        const std::string cmd =
            "LC_ALL=" + std::string(locale) + " " + binary + " check bad.kvs > out.txt 2>/dev/null";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        // C.UTF-8 matches by its "C." prefix and en_US.utf8 by "utf"; plain C and POSIX match
        // neither, so they expect the raw GBK bytes.
        const bool utf8 = std::string(locale).find("C.") == 0 || std::string(locale).find("utf") != std::string::npos;
        ASSERT_EQ(std::system("iconv -f GBK -t UTF-8 errmsg0.txt > converted.txt"), 0);
        EXPECT_EQ(ReadAll("out.txt"), ReadAll(utf8 ? "converted.txt" : "errmsg0.txt"));
    }
}

// Warnings that point the author the right way; they never fail the check.
TEST_F(CheckCommand, WarnsOfAScriptThatNeverEnds) {
    const std::string warning = "主脚本里没有return(或Exit(";
    const struct {
        const char* text;
        bool warned;
    } cases[] = {
        {"x = 1\nPrint(x)\n", true},
        {"x = 1\nreturn(x)\n", false},
        {"x = 1\nif(x == 1)\n{\n  Exit(1)\n}\n", false},
        {"function f(a)\n{\n  Exit(a)\n}\nf(1)\n", false},  // an Exit( in a called function
        {"function f(a)\n{\n  return(a)\n}\nf(1)\n", true},  // a function's return( ends the function only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Every case writes the same s.kvs, so the table is emptied first.
        engine::TagMemKvs::Process().Empty();
        WriteAll("s.kvs", c.text);
        // Every case passes with exit code 0; only whether the warning appears changes.
        EXPECT_EQ(Check("s.kvs", 0), 0);
        EXPECT_EQ(out_.find("[Warning]s.kvs(") != std::string::npos &&
                      out_.find(warning) != std::string::npos,
                  c.warned)
            << out_;
    }
}

TEST_F(CheckCommand, IncludeFoundOnlyBesideTheIncludingFileIsPointedOut) {
    std::filesystem::create_directory("sub");
    WriteAll("sub/main.kvs", "#include \"inc.kvs\"\nreturn(0)\n");
    WriteAll("sub/inc.kvs", "y = 2\n");
    // inc.kvs is looked for from the working directory, where it does not exist, so there is an
    // error and also a warning naming the file found beside sub/main.kvs.
    EXPECT_EQ(Check("sub/main.kvs", 0), 1);
    EXPECT_NE(out_.find("[Error]sub/main.kvs(1): 打不开文件错误, inc.kvs"), std::string::npos);
    EXPECT_NE(out_.find("[Warning]sub/main.kvs(1): 包含文件按当前工作目录查找; "
                        "这个文件在包含它的文件旁边: sub/inc.kvs"),
              std::string::npos)
        << out_;
    // Found from the working directory: no warning.
    WriteAll("inc.kvs", "y = 2\n");
    // With inc.kvs now in the working directory and the table emptied, the same main file compiles
    // with no diagnostics.
    engine::TagMemKvs::Process().Empty();
    EXPECT_EQ(Check("sub/main.kvs", 0), 0);
    EXPECT_EQ(out_, "");
}

}  // namespace
