// Builds small programs by hand, the way the statement compiler links them,
// so that the run loop and the operations can be tested without a compiler:
// a main instance on a test channel with a settable clock, operations
// appended in order (each one becomes the previous one's `next` unless the
// test links it otherwise), and a probe operation that records what ran.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../app/temp_dir.h"
#include "engine/assignment_shortcuts.h"
#include "engine/calculate.h"
#include "engine/expression_compiler.h"
#include "engine/tag_tel_basic.h"
#include "platform/clock.h"
#include "telephony/kv_call.h"

namespace handprog {

using engine::TagOper;
using engine::TagTelBasic;
using engine::TagVar;

class TestCall : public telephony::TagKvCall {
  public:
    explicit TestCall(int lineNo) : TagKvCall(nullptr, lineNo, "TestLine") {}
};

// Appends the text form of a cell (or a fixed text) to a trace; answers a
// settable result. Optionally runs an action first (changing flags, the
// channel, the clock) to drive the program from inside.
class Probe : public TagOper {
  public:
    Probe(std::string* trace, std::string label, TagVar* cell)
        : trace_(trace), label_(std::move(label)), cell_(cell) {}
    int Run() override {
        ++runs;
        if (action) action();
        if (trace_ == nullptr) return result;
        if (!trace_->empty()) trace_->push_back(',');
        trace_->append(label_);
        if (cell_ != nullptr) trace_->append(cell_->ToText());
        return result;
    }
    int runs = 0;
    int result = 0;
    std::function<void()> action;

  private:
    std::string* trace_;
    std::string label_;
    TagVar* cell_;
};

class HandProgram {
  public:
    explicit HandProgram(int lineNo = 3) : call(lineNo), clock(1000, 1'700'000'000) {
        call.SetClock(clock);
        main = std::make_unique<TagTelBasic>(
            engine::InstanceSetup{.scriptFile = "hand.kvs", .lineNo = lineNo, .channel = &call},
            TagTelBasic::NoCompile{});
    }

    // A variable of the instance, created as integer 0 when new.
    TagVar& Var(std::string_view name, TagTelBasic* in = nullptr) {
        TagTelBasic& s = Scope(in);
        TagVar* cell = s.FindName(name);
        return cell != nullptr ? *cell : s.CreateVariable(name, nullptr);
    }
    TagVar& Int(int value) { return main->PoolInt(value); }
    TagVar& Text(std::string_view text) { return main->PoolText(text); }

    // Appends op to the instance's list with the next index.
    template <class T>
    T& Add(std::unique_ptr<T> op, char kind, TagTelBasic* in = nullptr) {
        auto& ops = Scope(in).Operations();
        op->index = static_cast<int>(ops.size());
        op->sourceLine = op->index + 1;
        op->kind = kind;
        T& ref = *op;
        if (!ops.empty() && autoLink) ops.back()->next = &ref;
        ops.push_back(std::move(op));
        return ref;
    }
    template <class T, class... A>
    T& Make(char kind, A&&... args) {
        return Add(std::make_unique<T>(std::forward<A>(args)...), kind);
    }
    template <class T, class... A>
    T& MakeIn(TagTelBasic& in, char kind, A&&... args) {
        return Add(std::make_unique<T>(std::forward<A>(args)...), kind, &in);
    }

    // target = text (at most one operator), as an assignment statement.
    engine::TagCalculate& Assign(std::string_view target, std::string_view text,
                                 TagTelBasic* in = nullptr) {
        auto calc = std::make_unique<engine::TagCalculate>(Calculation(target, text, in));
        return Add(std::move(calc), '=', in);
    }
    engine::TagCalculate Calculation(std::string_view target, std::string_view text,
                                     TagTelBasic* in = nullptr) {
        auto r = engine::CompileSingleOperator(Scope(in), text, Var(target, in), nullptr);
        EXPECT_EQ(r.status, engine::ShortcutStatus::kCompiled) << text << ": " << r.message;
        return r.calculation;
    }
    // A condition computed into the instance's `_tempVal`.
    std::unique_ptr<engine::TagExpre> Condition(std::string_view text, TagTelBasic* in = nullptr) {
        engine::TagComplexExpre compiler(Scope(in));
        EXPECT_TRUE(compiler.Compile(text, TempVal(in), nullptr)) << text << compiler.Error();
        return compiler.TakeExpre();
    }
    TagVar& TempVal(TagTelBasic* in = nullptr) { return Scope(in).Variables().TempVal(); }
    TagVar& RetVal(TagTelBasic* in = nullptr) { return Scope(in).Variables().RetVal(); }

    Probe& Trace(std::string label, TagVar* cell = nullptr, TagTelBasic* in = nullptr) {
        return Add(std::make_unique<Probe>(&trace, std::move(label), cell), 'g', in);
    }

    // An operation that only runs action (records nothing).
    Probe& Do(std::function<void()> action, TagTelBasic* in = nullptr) {
        Probe& op = Add(std::make_unique<Probe>(nullptr, "", nullptr), 'g', in);
        op.action = std::move(action);
        return op;
    }

    // A function instance with parameters and its function cell in the main
    // table.
    TagTelBasic& Function(std::string name, std::initializer_list<std::string_view> params) {
        auto fn = std::make_unique<TagTelBasic>(*main, name, "function " + name, "hand.kvs");
        TagTelBasic& ref = *fn;
        for (std::string_view p : params)
            ref.Variables().AddParameter(p);
        main->Variables().AppendCell().DefineFunction(name, nullptr, &ref, true);
        main->Functions().push_back(std::move(fn));
        return ref;
    }

    TagTelBasic& Scope(TagTelBasic* in) { return in != nullptr ? *in : *main; }

    TestCall call;
    platform::ManualClock clock;
    std::unique_ptr<TagTelBasic> main;
    std::string trace;
    bool autoLink = true;
};

}  // namespace handprog
