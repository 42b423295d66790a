// The reference of the built-ins, docs/builtins.md, generated from the keyword table (the
// names, families and argument counts the compiler and `windrelle check` use) and the
// descriptions below it: arguments, result, when the built-in waits, an example. The page
// is printed by `windrelle builtins`; a test keeps docs/builtins.md equal to it and checks
// that every description names as many arguments as the keyword table counts.
#pragma once

#include <span>
#include <string>

namespace app {

struct BuiltinDoc {
    const char* name;     // as in the keyword table, with its "("
    const char* args;     // the arguments, comma-separated ("" for none)
    const char* result;   // what it answers
    const char* waits;    // when it blocks the line, "" when it does not
    const char* example;  // one statement
};

std::span<const BuiltinDoc> BuiltinDocs();

// The whole page.
std::string BuiltinReferenceMarkdown();

// The number of arguments an args text names (0 for "").
int CountDocArguments(const char* args);

}  // namespace app
