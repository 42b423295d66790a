// The common base of built-in operations: the argument cells of the call site, kept by
// reference and read at each run. Each folder's built-in base derives from it.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/builtin_registry.h"
#include "engine/tag_oper.h"
#include "engine/tag_var.h"

namespace engine {

class ArgOper : public TagOper {
  public:
    explicit ArgOper(BuiltinArgs args) : args_(args.begin(), args.end()) {}

    // Whether cell is one of the argument cells.
    bool HasArgument(const TagVar* cell) const {
        for (const TagVar* arg : args_) {
            if (arg == cell) return true;
        }
        return false;
    }

  protected:
    // The i-th argument cell; a call site with fewer cells than the keyword table requires
    // cannot be compiled, but a missing one reads as NULL and swallows writes rather than
    // crashing.
    TagVar& Arg(size_t i) {
        if (i < args_.size() && args_[i] != nullptr) return *args_[i];
        spare_.SetNull();
        return spare_;
    }

  private:
    std::vector<TagVar*> args_;
    TagVar spare_;
};

}  // namespace engine
