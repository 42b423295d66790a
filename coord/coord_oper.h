// Common base of the coordination built-ins: the argument cells of the call site, kept by
// reference and read at each run, and the line the statement belongs to.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/arg_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"

namespace coord {

class CoordOper : public engine::ArgOper {
  public:
    CoordOper(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : ArgOper(args), instance_(instance) {}

  protected:
    int IntArg(size_t i) { return Arg(i).ToInt(); }
    // The instance that compiled the statement (a function's, or the main script's).
    engine::TagTelBasic& Instance() { return *instance_; }
    // The line's main instance (the outermost one for a nested script).
    engine::TagTelBasic& Line() { return instance_->LineInstance(); }

  private:
    engine::TagTelBasic* instance_;
};

}  // namespace coord
