#include "engine/tag_var.h"

#include <gtest/gtest.h>

namespace {
TEST(TagVar, NewCellIsNull) {
    engine::TagVar v;
    EXPECT_EQ(v.Type(), engine::kTypeNull);
    EXPECT_EQ(v.ToText(), "NULL");
}
}  // namespace
