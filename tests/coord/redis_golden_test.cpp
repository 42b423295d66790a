// The coordination golden scripts (tests/scripts/coord/) once more with the shared
// back-end: each runs through `windrelle run` against the test Redis server, in a
// namespace of its own, and must print exactly what it prints in process. Conference
// rooms stay in the process whatever the back-end, so their script is not repeated.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/coord/redis_server.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes, so a script's \r line ends reach ExpectedOutput, which strips
// them.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The "// expect: TEXT" lines of a script, as its output.
std::string ExpectedOutput(const std::string& script) {
    // Walks the script line by line. A line starting "// expect: " adds the text after those 11
    // characters plus a newline, and a bare "// expect:" adds an empty line; so "// expect: 3"
    // becomes "3\n".
    std::string out;
    size_t start = 0;
    while (start < script.size()) {
        size_t end = script.find('\n', start);
        if (end == std::string::npos) end = script.size();
        std::string line = script.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("// expect: ", 0) == 0) out += line.substr(11) + "\n";
        if (line == "// expect:") out += "\n";
        start = end + 1;
    }
    return out;
}

std::vector<fs::path> CoordScripts() {
    std::vector<fs::path> scripts;
    const fs::path dir = fs::path(WINDRELLE_SOURCE_DIR) / "tests" / "scripts" / "coord";
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".kvs" && entry.path().stem() != "conference")
            scripts.push_back(entry.path());
    }
    // directory_iterator gives no set order, so sorting keeps the instances in name order.
    std::sort(scripts.begin(), scripts.end());
    return scripts;
}

class RedisCoordGolden : public ::testing::TestWithParam<fs::path> {};

TEST_P(RedisCoordGolden, PrintsWhatItPrintsInProcess) {
    REQUIRE_REDIS();
    const fs::path script = GetParam();
    const std::string expected = ExpectedOutput(ReadFile(script));
    // A script without expect lines fails here rather than passing on empty output.
    ASSERT_FALSE(expected.empty());
    // An optional .args file beside the script supplies extra arguments. Trailing newlines and
    // spaces are trimmed so the text splices into the command line.
    fs::path argsFile = script;
    argsFile.replace_extension(".args");
    std::string extra = fs::exists(argsFile) ? ReadFile(argsFile) : "";
    while (!extra.empty() && (extra.back() == '\n' || extra.back() == ' ')) extra.pop_back();

    // mkdtemp fills in the X's in place; the directory becomes the working directory and holds
    // stderr.txt.
    char tmpl[] = "/tmp/windrelle_redis_golden_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // The script runs in the C locale under a 60-second timeout, with the Redis socket and a fresh
    // namespace set on the command line. stderr goes to a file, so only stdout is compared.
    const std::string command =
        "cd '" + dir.string() + "' && LC_ALL=C timeout 60 '" + WINDRELLE_BINARY + "' run '" +
        script.string() + "' " + extra + " --set 'COORD_REDIS=" + RedisServer::Get().Socket() +
        "' --set COORD_NAMESPACE=" + RedisServer::FreshNamespace(script.stem().string()) +
        " 2>stderr.txt";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // pclose returns the wait status decoded below; a run cut off by timeout ends with a nonzero
    // exit.
    const int status = ::pclose(pipe);
    // stderr is read before the directory is removed and is attached to every failure. The
    // error_code keeps a failed removal from throwing.
    const std::string err = ReadFile(dir / "stderr.txt");
    std::error_code ec;
    fs::remove_all(dir, ec);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_EQ(out, expected) << err;
}

// Each instance is named after its script's stem.
INSTANTIATE_TEST_SUITE_P(Redis, RedisCoordGolden, ::testing::ValuesIn(CoordScripts()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                             return info.param.stem().string();
                         });

}  // namespace
