// `windrelle test PATH... [--junit FILE] [--coverage] [--coverage-dir DIR]`: runs the call-
// flow tests of the test files named (a directory: every "*.flow" file in it), prints a
// line per flow and, for a failed flow, the step, what it expected, what the line did
// instead and the last statements it ran. --junit writes a JUnit XML report; --coverage
// prints how much of each script the flows ran and writes an HTML page per script
// (DIR/coverage_<script>.html, DIR the current directory unless given). Exit status 0
// when every flow passed, 1 when one failed, 2 when the tests could not be run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace app {

int RunTestCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace app
