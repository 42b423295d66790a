// The script language guide: every example in it is one of the guide's golden scripts,
// word for word, so what the guide shows is what the golden tests run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fenced kvs blocks of a markdown text.
std::vector<std::string> KvsBlocks(const std::string& markdown) {
    std::vector<std::string> blocks;
    const std::string open = "```kvs\n";
    for (size_t at = markdown.find(open); at != std::string::npos;
         at = markdown.find(open, at)) {
        at += open.size();
        const size_t end = markdown.find("```", at);
        if (end == std::string::npos) break;
        blocks.push_back(markdown.substr(at, end - at));
        at = end + 3;
    }
    return blocks;
}

TEST(LanguageGuide, EveryExampleIsAGoldenScript) {
    const fs::path root = WINDRELLE_SOURCE_DIR;
    const std::vector<std::string> blocks = KvsBlocks(ReadText(root / "docs" / "language.md"));
    ASSERT_FALSE(blocks.empty());
    std::vector<std::string> scripts;
    for (const auto& entry : fs::directory_iterator(root / "tests" / "scripts" / "guide")) {
        if (entry.path().extension() == ".kvs") scripts.push_back(ReadText(entry.path()));
    }
    for (const std::string& block : blocks) {
        bool found = false;
        for (const std::string& script : scripts)
            found = found || script.rfind(block, 0) == 0;
        EXPECT_TRUE(found) << "not a golden script under tests/scripts/guide:\n" << block;
    }
}

}  // namespace
