// CompileState: what the statement compiler keeps while one script file
// compiles into an instance (open if chains, switches, loops, braces,
// function definitions and block comments, the block level, the pending
// pre-evaluations and call target). It exists only while compiling.
#pragma once

namespace engine {

class CompileState {
  public:
    CompileState() = default;
};

}  // namespace engine
