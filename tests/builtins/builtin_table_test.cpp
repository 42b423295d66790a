#include <gtest/gtest.h>

#include <vector>

#include "engine/builtin_registry.h"
#include "engine/keyword_table.h"
#include "engine/tag_oper.h"
#include "engine/tag_var.h"

namespace {

// Every string, number, time and regular-expression keyword has its operation
// in this build (Eval( belongs to the engine), and exactly the value-kind
// ones hand a value cell to the run loop.
TEST(StringBuiltinTable, EveryKeywordOfTheGroupIsBuilt) {
    int checked = 0;
    for (const engine::TagKeyword& kw : engine::KeywordTable()) {
        if (kw.group != engine::kGroupStringsAndTime || kw.Name() == "Eval(") continue;
        engine::BuiltinFactory factory = engine::FindBuiltinFactory(kw.Name());
        ASSERT_NE(factory, nullptr) << kw.Name();
        std::vector<engine::TagVar> cells(static_cast<size_t>(kw.argc));
        std::vector<engine::TagVar*> args;
        for (engine::TagVar& c : cells)
            args.push_back(&c);
        auto op = factory(engine::BuiltinArgs(args.data(), args.size()), nullptr);
        EXPECT_EQ(op->ValueCell() != nullptr, kw.kind == engine::KeywordKind::kValueResult)
            << kw.Name();
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
