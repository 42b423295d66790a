// Golden script tests: every tests/scripts/<feature>/NAME.kvs holds its own
// expectations as comment lines, and runs in a fresh directory.
//
//   // expect: TEXT           one line of standard output, in order; the text
//                            starts after the one blank that follows the colon
//                            and is compared byte for byte (GBK, trailing blanks
//                            count); "// expect:" alone is an empty line
//   // expect error: N: TEXT  one line of compile diagnostics, "[Error]<script>(N): TEXT"
//   // expect warning: N: TEXT               "[Warning]<script>(N): TEXT"
//   // expect note: N: TEXT                  "[Note]<script>(N): TEXT"
//
// A script with output lines runs through `windrelle run`; its standard output
// must be exactly those lines. A script with diagnostics lines is compiled by
// `windrelle check`; its diagnostics must be exactly those lines in order, the
// summary must count the error and warning lines, and "errmsg<N>.txt" must
// hold what was printed. N is the script's own line number, counting the
// expect lines themselves. A diagnostic of another file is written with its
// file name: "// expect error: b.kvs(2): TEXT".
//
// NAME.out, when present, holds the whole expected output instead of expect
// lines: for output a comment line cannot hold (a carriage return, a line
// longer than a script line, no final newline). NAME.status holds the exit
// status (default 0 for run; 1 for check when an error is expected, else 0).
// NAME.args holds extra arguments for the command; NAME.env holds VAR=value
// words set in its environment (a fixed TZ, for instance).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The longest physical line the compiler reads whole; a longer one is cut and
// its rest would become a statement.
constexpr size_t kMaxScriptLine = 1024;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

// Lines split at "\n", one "\r" before it dropped.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Whether the compiler would join the next physical line to this one: the
// last character before trailing blanks is a single-byte backslash (a GBK
// double-byte character may end in the same byte).
bool EndsWithContinuation(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    size_t i = 0;
    size_t last = 0;
    while (i < text.size()) {
        last = i;
        const auto byte = static_cast<unsigned char>(text[i]);
        i += (byte >= 0x81 && byte <= 0xFE && i + 1 < text.size()) ? 2 : 1;
    }
    return !text.empty() && text.back() == '\\' && last == text.size() - 1;
}

struct Expectations {
    std::vector<std::string> output;       // "// expect:" lines
    std::vector<std::string> diagnostics;  // "error: N: TEXT", "warning: ...", "note: ..."
    int errors = 0;
    int warnings = 0;
    std::string problem;  // a mistake in the expect lines themselves
};

Expectations ReadExpectations(const std::string& script) {
    Expectations e;
    const std::vector<std::string> lines = SplitLines(script);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        std::string_view text = TrimLeft(lines[i]);
        constexpr std::string_view kPrefix = "// expect";
        if (text.substr(0, kPrefix.size()) != kPrefix) continue;
        text.remove_prefix(kPrefix.size());
        if (text.empty() || (text.front() != ' ' && text.front() != ':')) continue;  // "expected"
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view kind = TrimLeft(text.substr(0, colon));
        if (kind.find_first_of(" \t") != std::string_view::npos) continue;  // prose
        std::string_view rest = text.substr(colon + 1);
        if (!rest.empty()) {
            if (rest.front() != ' ') {
                e.problem += where + "a blank must follow the colon\n";
                continue;
            }
            rest.remove_prefix(1);
        }
        if (kind.empty() && colon != 0) {
            e.problem += where + "write \"// expect:\" with no blank before the colon\n";
        } else if (kind.empty()) {
            if (lines[i].size() > kMaxScriptLine ||
                rest.find('\r') != std::string_view::npos) {
                e.problem += where + "this output cannot be a comment line; use NAME.out\n";
            }
            if (EndsWithContinuation(rest) && i + 1 < lines.size() &&
                TrimLeft(lines[i + 1]).substr(0, 2) != "//") {
                e.problem += where +
                             "a final backslash joins the next line, which is not a comment\n";
            }
            e.output.emplace_back(rest);
        } else if (kind == "error" || kind == "warning" || kind == "note") {
            e.diagnostics.push_back(std::string(kind) + ": " + std::string(rest));
            if (kind == "error") ++e.errors;
            if (kind == "warning") ++e.warnings;
        } else {
            e.problem += where + "unknown expectation \"" + std::string(kind) + "\"\n";
        }
    }
    return e;
}

// "[Error]<file>(N): TEXT" as "error: N: TEXT" (the file name kept when it is
// not the script); the summary with its compile time as "T"; other lines as they are.
std::string ReadableDiagnostics(const std::string& printed, const std::string& script) {
    std::string out;
    for (const std::string& line : SplitLines(printed)) {
        if (line.empty()) continue;
        std::string readable = line;
        static const std::pair<std::string_view, std::string_view> kinds[] = {
            {"[Error]", "error"}, {"[Warning]", "warning"}, {"[Note]", "note"}};
        for (const auto& [tag, kind] : kinds) {
            if (line.compare(0, tag.size(), tag) != 0) continue;
            const size_t close = line.find("): ", tag.size());
            const size_t open = close == std::string::npos ? close : line.rfind('(', close);
            if (open == std::string::npos || open < tag.size()) break;
            const std::string file = line.substr(tag.size(), open - tag.size());
            const std::string number = line.substr(open + 1, close - open - 1);
            readable = std::string(kind) + ": " +
                       (file == script ? number : file + "(" + number + ")") + ": " +
                       line.substr(close + 3);
        }
        const std::string label = "编译时间: ";
        const size_t at = readable.find(label);
        const size_t end = at == std::string::npos ? at : readable.find("秒", at);
        if (end != std::string::npos)
            readable.replace(at + label.size(), end - at - label.size(), "T");
        out += readable + "\n";
    }
    return out;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::vector<fs::path> GoldenScripts() {
    std::vector<fs::path> scripts;
    const fs::path root = fs::path(WINDRELLE_SOURCE_DIR) / "tests" / "scripts";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".kvs")
            scripts.push_back(entry.path());
    }
    std::sort(scripts.begin(), scripts.end());
    return scripts;
}

std::string TestName(const fs::path& script) {
    std::string name = script.parent_path().filename().string() + "_" + script.stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

fs::path Beside(const fs::path& script, const char* extension) {
    fs::path path = script;
    path.replace_extension(extension);
    return path;
}

class GoldenScript : public ::testing::TestWithParam<fs::path> {};

TEST_P(GoldenScript, GivesItsExpectedOutput) {
    const fs::path script = GetParam();
    const Expectations expect = ReadExpectations(ReadFile(script));
    ASSERT_EQ(expect.problem, "");
    const fs::path outFile = Beside(script, ".out");
    const bool hasOutFile = fs::exists(outFile);
    const bool checkOnly = !expect.diagnostics.empty();
    ASSERT_FALSE(hasOutFile && !expect.output.empty())
        << "expect lines and " << outFile << " both give the output";
    ASSERT_FALSE(checkOnly && (hasOutFile || !expect.output.empty()))
        << "a script expects either compile diagnostics or output";
    ASSERT_TRUE(checkOnly || hasOutFile || !expect.output.empty())
        << "no expectation: add \"// expect:\" lines";

    const fs::path statusFile = Beside(script, ".status");
    const int expectedStatus = fs::exists(statusFile) ? std::stoi(Trimmed(ReadFile(statusFile)))
                               : checkOnly           ? (expect.errors > 0 ? 1 : 0)
                                                     : 0;
    const fs::path argsFile = Beside(script, ".args");
    const std::string extra = fs::exists(argsFile) ? Trimmed(ReadFile(argsFile)) : "";
    const fs::path envFile = Beside(script, ".env");
    const std::string env = fs::exists(envFile) ? "env " + Trimmed(ReadFile(envFile)) + " " : "";

    char tmpl[] = "/tmp/windrelle_golden_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // The run log goes to standard error; it is kept in a file for failures.
    const std::string command = "cd '" + dir.string() + "' && " + env + "timeout 60 '" +
                                WINDRELLE_BINARY + "' " + (checkOnly ? "check" : "run") + " '" +
                                script.string() + "' " + extra + " 2>stderr.txt";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    const std::string stderrText = ReadFile(dir / "stderr.txt");
    std::vector<std::string> errmsgFiles;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("errmsg", 0) == 0) errmsgFiles.push_back(ReadFile(entry.path()));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);

    ASSERT_TRUE(WIFEXITED(status)) << stderrText;
    EXPECT_EQ(WEXITSTATUS(status), expectedStatus) << stderrText;
    if (!checkOnly) {
        EXPECT_EQ(out, hasOutFile ? ReadFile(outFile) : Joined(expect.output)) << stderrText;
        return;
    }
    std::string expected = Joined(expect.diagnostics);
    if (expect.errors > 0 || expect.warnings > 0) {
        expected += script.string() + ": 总错误数: " + std::to_string(expect.errors) +
                    "; 总警告数: " + std::to_string(expect.warnings) +
                    "; 编译时间: T秒, 编译结束\n";
    }
    EXPECT_EQ(ReadableDiagnostics(out, script.string()), expected) << stderrText;
    // What check printed is what the compile left in the diagnostics file.
    ASSERT_EQ(errmsgFiles.size(), out.empty() ? 0u : 1u);
    if (!out.empty()) {
        EXPECT_EQ(errmsgFiles[0], out);
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, GoldenScript, ::testing::ValuesIn(GoldenScripts()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                             return TestName(info.param);
                         });

}  // namespace
