// The built-in reference: docs/builtins.md is the generated page, every built-in of the
// keyword table is on it, and every description names as many arguments as the table
// counts, so the page and `check` cannot disagree.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "app/builtin_reference.h"
#include "engine/keyword_table.h"

namespace {

TEST(BuiltinReference, DocsPageIsTheGeneratedOne) {
    std::ifstream in(WINDRELLE_SOURCE_DIR "/docs/builtins.md", std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(page, app::BuiltinReferenceMarkdown())
        << "regenerate it: build/windrelle builtins > docs/builtins.md";
}

TEST(BuiltinReference, EveryBuiltinIsOnThePageWithTheTablesArgumentCount) {
    const std::string page = app::BuiltinReferenceMarkdown();
    for (const engine::TagKeyword& k : engine::KeywordTable()) {
        if (k.index < engine::kFirstBuiltinKeyword) continue;
        EXPECT_NE(page.find("| `" + std::string(k.Name()) + "` |"), std::string::npos) << k.name;
    }
    std::set<std::string> seen;
    for (const app::BuiltinDoc& doc : app::BuiltinDocs()) {
        EXPECT_TRUE(seen.insert(doc.name).second) << "described twice: " << doc.name;
        const engine::TagKeyword* k = engine::FindKeywordByName(doc.name);
        ASSERT_NE(k, nullptr) << "no such built-in: " << doc.name;
        EXPECT_EQ(app::CountDocArguments(doc.args), k->argc) << doc.name << " (" << doc.args << ")";
        const std::string example = doc.example;
        const std::string bare = std::string(doc.name);
        EXPECT_NE(example.find(bare), std::string::npos) << doc.name << ": " << example;
    }
}

}  // namespace
