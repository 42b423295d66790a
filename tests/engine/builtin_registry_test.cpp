#include "engine/builtin_registry.h"

#include <gtest/gtest.h>

#include "engine/tag_oper.h"

namespace {

std::unique_ptr<engine::TagOper> MakeNothing(engine::BuiltinArgs, engine::TagTelBasic*) {
    return std::make_unique<engine::TagOper>();
}

TEST(BuiltinRegistry, RejectsRecordsThatDoNotMatchTheKeywordTable) {
    const engine::BuiltinEntry bad[] = {
        {"NoSuchBuiltin(", 1, &MakeNothing},  // not a keyword
        {"Strlen", 2, &MakeNothing},          // without its "("
        {"Strlen(", 3, &MakeNothing},         // wrong argument count
        {"Strlen(", 2, nullptr},              // no factory
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine::RegisterBuiltins(bad), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("NoSuchBuiltin("), std::string::npos);
    EXPECT_EQ(engine::FindBuiltinFactory("NoSuchBuiltin("), nullptr);
}

}  // namespace
