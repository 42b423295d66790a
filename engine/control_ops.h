// The operations of the control statements: if chains, while and for loops,
// for-in, switch, braces, break and continue.
//
// The statement compiler builds them directly (they are language keywords,
// never looked up in the built-in factory table) and links them; the run loop
// then only follows Next(). How the compiler links them:
//
//   if(c) / else if(c)  TagIf, kind 'i' / 'E'. The head if of a chain gets
//                       every else-if through AddElseIf() (source order); an
//                       else-if has headIf set. thenTarget is the "{" or the
//                       single statement after it. The else's block (or
//                       statement) becomes the head's elseTarget. When the
//                       chain is complete, the head and every else-if get as
//                       `next` the statement after the chain (null when none).
//   else                TagNull, kind 'e'.
//   while(c)            TagForWhile, kind 'w', no calculations.
//   for(i; c; s)        TagForWhile, kind 'w', with init and step.
//   for(v in x)         TagForIn, kind 'w'.
//                       bodyTarget is the "{" or single statement after the
//                       loop; `next` is the statement after the loop's block.
//   switch(x)           TagSwitch, kind 's'; AddCase() once for each case
//                       line before a "{" (in order) with that "{" as
//                       target; defaultTarget is the "{" after default();
//                       `next` is the statement after the switch's block.
//   case(v)             TagCase, kind 'c'.        default()  TagNull, 'd'.
//   {                   TagNull, kind '{'.        }          TagEnd, kind '}'.
//   break; continue;    TagBreak 'b', TagContinue 'o'; blockLink = the loop.
//
// Block owners, which TagEnd::Next() relies on: the braces of a loop's block
// are owned by the loop; the braces of an if or else-if block by that TagIf;
// the braces of an else block by the chain's head if; the braces of a case
// or default block by the TagSwitch. So a "}" of a loop goes back to the
// loop, any other owned "}" continues at owner->next (after the chain or the
// switch), and an unowned "}" (a function body) at its own `next`.
// A single-statement body (singleStatement = 1) is not a TagEnd: the compiler
// sets its `next` like the "}" of a block would continue (the loop for a loop
// body, the statement after the chain for an if or else body).
//
// Every control operation's Run() returns 0, except for-in over a value that
// is neither a string nor a map (-1); the run loop stores it in `_retVal`
// like any statement's result.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "engine/calculate.h"
#include "engine/map_registry.h"
#include "engine/tag_oper.h"
#include "engine/tag_var.h"

namespace engine {

// if(condition) and else if(condition). The condition computes into
// `value` (the compiling instance's `_tempVal`).
class TagIf final : public TagOper {
  public:
    TagIf(std::unique_ptr<TagExpre> condition, TagVar* value)
        : condition(std::move(condition)), value(value) {}

    // The head evaluates its condition; an else-if is never run by itself.
    int Run() override;
    // Then-target when the head's condition holds; otherwise the else-ifs'
    // conditions one by one, up to the first that holds; else the
    // else-target, or the statement after the chain.
    TagOper* Next() override;

    // Registers an else-if of this (head) if's chain.
    void AddElseIf(TagIf* elseIf) {
        elseIfs.push_back(elseIf);
        elseIf->headIf = this;
    }
    // Runs the condition: its integer value is not 0.
    bool Holds();

    TagOper* thenTarget = nullptr;
    TagOper* elseTarget = nullptr;
    std::unique_ptr<TagExpre> condition;
    TagVar* value = nullptr;
    std::vector<TagIf*> elseIfs;  // head only
    TagIf* headIf = nullptr;      // else-ifs only

  private:
    bool enter_ = false;  // the head's condition held
};

// The loops. `fresh` is set whenever control leaves the loop (condition
// false, break), so that the next arrival starts it again.
class TagWhile : public TagOper {
  public:
    TagOper* Next() override { return enter_ ? bodyTarget : Leave(); }
    // Leaving the loop: marks it fresh and answers the statement after it.
    TagOper* Leave() {
        fresh = 1;
        return next;
    }

    TagOper* bodyTarget = nullptr;
    uint8_t fresh = 1;

  protected:
    // Whether this run enters the loop afresh: the flag is set, no
    // operation ran before it in this instance, or the operation that ran
    // just before it lies above it (control did not come from its body).
    // Clears the flag.
    bool TakeFreshEntry() {
        const bool freshEntry = fresh != 0 || previous == nullptr || previous->index < index;
        fresh = 0;
        return freshEntry;
    }
    // Whether Next() goes into the body.
    bool enter_ = false;
};

// while(condition) and for(init; condition; step).
class TagForWhile final : public TagWhile {
  public:
    // init and step are null for while.
    TagForWhile(std::unique_ptr<TagExpre> condition, TagVar* value,
                std::unique_ptr<TagCalculate> init = nullptr,
                std::unique_ptr<TagCalculate> step = nullptr)
        : condition(std::move(condition)),
          value(value),
          init(std::move(init)),
          step(std::move(step)) {}

    [[gnu::always_inline]] int Run() override {
        TagCalculate* part = TakeFreshEntry() ? init.get() : step.get();
        if (part != nullptr) part->Compute();
        if (condition) condition->Run();
        enter_ = value != nullptr && value->ToInt() != 0;
        return 0;
    }

    std::unique_ptr<TagExpre> condition;
    TagVar* value = nullptr;  // the instance's `_tempVal`
    std::unique_ptr<TagCalculate> init;
    std::unique_ptr<TagCalculate> step;
};

// for(name in cell): the characters of a string or the keys of a map. The
// key list is taken once, when the loop is entered.
class TagForIn final : public TagWhile {
  public:
    TagForIn(TagVar* loopVar, TagVar* iterated) : loopVar(loopVar), iterated(iterated) {}

    int Run() override;

    TagVar* loopVar = nullptr;
    TagVar* iterated = nullptr;
    int count = -1;  // -1 when there is nothing to iterate
    int position = 0;
    std::vector<TagMapKey> keys;
    bool isString = false;
    // The string being iterated, as it was on entry.
    std::string text;
};

// switch(subject): the first case value equal to the subject picks its block.
class TagSwitch final : public TagOper {
  public:
    explicit TagSwitch(TagVar* subject) : subject(subject) {}

    int Run() override;
    TagOper* Next() override { return chosen_; }

    void AddCase(TagVar* value, TagOper* target) { cases.emplace_back(value, target); }

    TagVar* subject = nullptr;
    std::vector<std::pair<TagVar*, TagOper*>> cases;  // registration order
    TagOper* defaultTarget = nullptr;

  private:
    TagOper* chosen_ = nullptr;
};

// "{", else and default(): nothing to do.
class TagNull : public TagOper {};

// case(value): nothing to do when reached; the switch keeps the value too.
class TagCase final : public TagNull {
  public:
    explicit TagCase(TagVar* value) : value(value) {}
    TagVar* value = nullptr;
};

// "}".
class TagEnd final : public TagOper {
  public:
    TagOper* Next() override {
        if (blockOwner == nullptr) return next;
        if (blockOwner->kind == 'w') return blockOwner;
        return blockOwner->next;
    }
};

class TagBreak final : public TagOper {
  public:
    TagOper* Next() override;
};

class TagContinue final : public TagOper {
  public:
    TagOper* Next() override { return blockLink; }
};

}  // namespace engine
