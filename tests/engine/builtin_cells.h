// Runs a built-in by its keyword name on argument cells made from integers and
// texts, as a compiled statement would run it; the cells stay for the test to read.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/builtin_registry.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"

class BuiltinCells {
  public:
    // An argument: an integer or a text.
    struct Value {
        Value(int n) : isText(false), number(n) {}
        Value(const char* t) : isText(true), text(t) {}
        Value(std::string t) : isText(true), text(std::move(t)) {}
        bool isText;
        int number = 0;
        std::string text;
    };

    // Makes the cells from values, then runs name on them for instance; -999
    // (and a test failure) when this build has no such built-in.
    int Run(const char* name, const std::vector<Value>& values, engine::TagTelBasic* instance) {
        cells_.clear();
        for (const Value& v : values) {
            cells_.push_back(std::make_unique<engine::TagVar>());
            if (v.isText) {
                cells_.back()->SetBytes(v.text.data(), v.text.size());
            } else {
                cells_.back()->SetInt(v.number);
            }
        }
        return RunOnCells(name, instance);
    }
    // Runs name on the cells as they are now.
    int RunOnCells(const char* name, engine::TagTelBasic* instance) {
        engine::BuiltinFactory factory = engine::FindBuiltinFactory(name);
        EXPECT_NE(factory, nullptr) << name;
        if (factory == nullptr) return -999;
        std::vector<engine::TagVar*> args;
        for (auto& cell : cells_)
            args.push_back(cell.get());
        std::unique_ptr<engine::TagOper> op = factory(engine::BuiltinArgs(args), instance);
        return op->Run();
    }
    engine::TagVar& Cell(size_t i) { return *cells_[i]; }
    std::vector<std::unique_ptr<engine::TagVar>>& Cells() { return cells_; }

  private:
    std::vector<std::unique_ptr<engine::TagVar>> cells_;
};
