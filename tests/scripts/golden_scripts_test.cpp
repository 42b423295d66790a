// Golden script tests: every tests/scripts/<feature>/NAME.kvs runs through
// `windrelle run` in a fresh directory; its standard output must equal
// NAME.out and its exit status NAME.status (0 when that file is absent).
// NAME.args, when present, holds extra arguments for the run command;
// NAME.env, when present, holds VAR=value words set in the command's
// environment (a fixed TZ, for instance).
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
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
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

class GoldenScript : public ::testing::TestWithParam<fs::path> {};

TEST_P(GoldenScript, PrintsItsExpectedOutput) {
    const fs::path script = GetParam();
    fs::path expectedOut = script;
    expectedOut.replace_extension(".out");
    // Without NAME.out, the "// expect: " lines of the script are its expected output.
    std::string expected;
    if (fs::exists(expectedOut)) {
        expected = ReadFile(expectedOut);
    } else {
        std::ifstream in(script);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("// expect: ", 0) == 0) expected += line.substr(11) + "\n";
        }
        ASSERT_FALSE(expected.empty()) << expectedOut;
    }
    fs::path statusFile = script;
    statusFile.replace_extension(".status");
    const int expectedStatus =
        fs::exists(statusFile) ? std::stoi(Trimmed(ReadFile(statusFile))) : 0;
    fs::path argsFile = script;
    argsFile.replace_extension(".args");
    const std::string extra = fs::exists(argsFile) ? Trimmed(ReadFile(argsFile)) : "";
    fs::path envFile = script;
    envFile.replace_extension(".env");
    const std::string env = fs::exists(envFile) ? "env " + Trimmed(ReadFile(envFile)) + " " : "";

    char tmpl[] = "/tmp/windrelle_golden_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // The run log goes to standard error; it is kept in a file for failures.
    const std::string command = "cd '" + dir.string() + "' && " + env + "timeout 60 '" +
                                WINDRELLE_BINARY + "' run '" + script.string() + "' " + extra +
                                " 2>stderr.txt";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    const std::string stderrText = ReadFile(dir / "stderr.txt");
    std::error_code ec;
    fs::remove_all(dir, ec);

    ASSERT_TRUE(WIFEXITED(status)) << stderrText;
    EXPECT_EQ(WEXITSTATUS(status), expectedStatus) << stderrText;
    EXPECT_EQ(out, expected) << stderrText;
}

INSTANTIATE_TEST_SUITE_P(Scripts, GoldenScript, ::testing::ValuesIn(GoldenScripts()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                             return TestName(info.param);
                         });

}  // namespace
