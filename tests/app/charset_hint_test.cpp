// The hint for UTF-8 scripts read as GBK: real UTF-8 Chinese earns it, GBK texts and plain
// ASCII do not, and `windrelle check` prints it only while the scripts are read as GBK.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "app/charset_hint.h"
#include "temp_dir.h"

namespace {

TEST(CharsetHint, Utf8ChineseIsSpottedAndGbkIsNot) {
    struct Case {
        const char* text;
        bool hinted;
        int line;
    };
    const Case cases[] = {
        {"Print(\"\xE4\xBD\xA0\xE5\xA5\xBD\")\n", true, 1},                  // UTF-8 "你好"
        {"// x\n\nPlay(\"\xE6\xAC\xA2\xE8\xBF\x8E\")\n", true, 3},            // UTF-8 "欢迎"
        {"Print(\"\xC4\xE3\xBA\xC3\")\n", false, 0},                          // GBK "你好"
        {"Print(\"\xBB\xB6\xD3\xAD\xB9\xE2\xC1\xD9\")\n", false, 0},          // GBK "欢迎光临"
        {"\xEF\xBB\xBFPrint(\"\xE4\xBD\xA0\")\n", false, 0},                  // UTF-8 with a mark
        {"Print(\"hello\")\n", false, 0},                                     // ASCII
        {"Print(\"\xE4\xBD\")\n", false, 0},                                  // cut UTF-8
    };
    for (const Case& c : cases) {
        int line = 0;
        EXPECT_EQ(app::LooksLikeUtf8ReadAsGbk(c.text, line), c.hinted) << c.text;
        if (c.hinted) {
            EXPECT_EQ(line, c.line) << c.text;
        }
    }
}

class CharsetHintCommandTest : public TempDirTest {
  protected:
    std::string Check(const std::string& args) {
        std::string out;
        std::FILE* pipe = ::popen(("'" + binary_ + "' check " + args + " 2>&1").c_str(), "r");
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
        return out;
    }
    const std::string binary_ = WINDRELLE_BINARY;
};

TEST_F(CharsetHintCommandTest, CheckNamesTheCharsetOption) {
    WriteAll("u.kvs", "x = 1\nPrint(\"\xE4\xBD\xA0\xE5\xA5\xBD\")\nreturn(0)\n");
    const std::string gbk = Check("u.kvs");
    EXPECT_NE(gbk.find("[Warning]u.kvs(2): the file is UTF-8 but is read as GBK"), std::string::npos)
        << gbk;
    EXPECT_NE(gbk.find("--charset UTF-8"), std::string::npos) << gbk;
    EXPECT_EQ(Check("u.kvs --charset UTF-8").find("read as GBK"), std::string::npos);
}

}  // namespace
