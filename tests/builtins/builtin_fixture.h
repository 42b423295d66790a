// Test fixture for the built-in operations: builds argument cells from
// values, makes the operation through the factory table (as the statement
// compiler does) and runs it. Every map the cells hold is released at the
// end, and the test fails when a map outlives it.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "engine/builtin_registry.h"
#include "engine/map_registry.h"
#include "engine/tag_oper.h"
#include "engine/tag_var.h"

namespace builtins_test {

class BuiltinTest : public testing::Test {
  protected:
    void SetUp() override { liveMaps_ = engine::TagMapObject::Instance().LiveCount(); }
    void TearDown() override {
        for (engine::TagVar& cell : cells_) {
            cell.SetReadOnly(false);
            cell.SetNull();
        }
        EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), liveMaps_) << "a map leaked";
    }

    engine::TagVar& Cell() { return cells_.emplace_back(); }
    engine::TagVar& Int(int32_t value) {
        engine::TagVar& c = Cell();
        c.SetInt(value);
        return c;
    }
    engine::TagVar& Float(double value) {
        engine::TagVar& c = Cell();
        c.SetFloat(value);
        return c;
    }
    engine::TagVar& Text(std::string_view bytes) {
        engine::TagVar& c = Cell();
        c.SetBytes(bytes.data(), bytes.size());
        return c;
    }
    engine::TagVar& Null() { return Cell(); }
    // A constant: the cell ignores writes.
    engine::TagVar& Const(engine::TagVar& cell) {
        cell.SetReadOnly(true);
        return cell;
    }

    std::unique_ptr<engine::TagOper> Make(std::string_view name,
                                          std::initializer_list<engine::TagVar*> args) {
        engine::BuiltinFactory factory = engine::FindBuiltinFactory(name);
        if (factory == nullptr) {
            ADD_FAILURE() << "no built-in " << name;
            return std::make_unique<engine::TagOper>();
        }
        return factory(engine::BuiltinArgs(args.begin(), args.size()), nullptr);
    }

    int Run(std::string_view name, std::initializer_list<engine::TagVar*> args) {
        return Make(name, args)->Run();
    }

    // A map element as text, or "<unset>" when the entry does not exist.
    static std::string Element(const engine::TagVar& map, int32_t key) {
        engine::TagVar k;
        k.SetInt(key);
        if (map.Type() != engine::kTypeMap) return "<not a map>";
        const engine::TagVar* e =
            engine::TagMapObject::Instance().ElementForRead(map.MapHandle(), k);
        return e == nullptr ? "<unset>" : std::string(e->Bytes());
    }

  private:
    std::deque<engine::TagVar> cells_;
    size_t liveMaps_ = 0;
};

}  // namespace builtins_test
