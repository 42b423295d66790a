// Nested scripts and single statements run from a script: RunKvs( and
// RunLine( (their built-ins register from engine/nested_scripts.cpp).
#pragma once

#include <string>

namespace engine {

class TagTelBasic;

// RunKvs( and RunLine( of text that does not compile.
inline constexpr int kNotCompiled = -999;
// RunKvs( nested deeper than kMaxNestingDepth scripts.
inline constexpr int kNestingTooDeep = -998;
inline constexpr int kMaxNestingDepth = 16;

// Builds, runs on this thread and destroys a nested instance for file; the
// nested run's result, kNotCompiled or kNestingTooDeep.
int RunNestedScript(TagTelBasic& caller, const std::string& file, int sourceLine);

// Compiles text as one source line of the line's main instance, runs the last
// operation it compiled to and removes what it added; the operation's result
// or kNotCompiled.
int RunSingleLine(TagTelBasic& caller, const std::string& text, int sourceLine);

}  // namespace engine
