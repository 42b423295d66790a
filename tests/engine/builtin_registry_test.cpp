#include "engine/builtin_registry.h"

#include <gtest/gtest.h>

#include "engine/tag_oper.h"

namespace {

std::unique_ptr<engine::TagOper> MakeNothing(engine::BuiltinArgs, engine::TagTelBasic*) {
    return std::make_unique<engine::TagOper>();
}

// Every family of this build registered records that match the keyword table.
TEST(BuiltinRegistry, EveryRegisteredFamilyMatchesTheKeywordTable) {
    EXPECT_EQ(engine::RejectedBuiltins(), std::vector<std::string>{});
}

TEST(BuiltinRegistry, RejectsRecordsThatDoNotMatchTheKeywordTable) {
    const size_t before = engine::RejectedBuiltins().size();
    const engine::BuiltinEntry bad[] = {
        {"NoSuchBuiltin(", &MakeNothing},  // not a keyword
        {"Strlen", &MakeNothing},          // without its "("
        {"Strlen(", nullptr},              // no factory
        {"Strlen(", &MakeNothing},         // registered by its family already
    };
    EXPECT_EQ(engine::RegisterBuiltins(bad), 0);
    const std::vector<std::string> rejected = engine::RejectedBuiltins();
    ASSERT_EQ(rejected.size(), before + 4);
    EXPECT_EQ(rejected[before], "NoSuchBuiltin(");
    EXPECT_EQ(engine::FindBuiltinFactory("NoSuchBuiltin("), nullptr);
}

}  // namespace
