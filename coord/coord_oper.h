// Common base of the coordination built-ins: the argument cells of the call site, kept by
// reference and read at each run, and the line the statement belongs to.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/builtin_registry.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"

namespace coord {

class CoordOper : public engine::TagOper {
  public:
    CoordOper(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : args_(args.begin(), args.end()), instance_(instance) {}

  protected:
    // The i-th argument cell; a missing one reads as NULL and swallows writes.
    engine::TagVar& Arg(size_t i) {
        if (i < args_.size() && args_[i] != nullptr) return *args_[i];
        spare_.SetNull();
        return spare_;
    }
    int IntArg(size_t i) { return Arg(i).ToInt(); }
    // The instance that compiled the statement (a function's, or the main script's).
    engine::TagTelBasic& Instance() { return *instance_; }
    // The line's main instance (the outermost one for a nested script).
    engine::TagTelBasic& Line() { return instance_->LineInstance(); }

  private:
    std::vector<engine::TagVar*> args_;
    engine::TagTelBasic* instance_;
    engine::TagVar spare_;
};

}  // namespace coord
