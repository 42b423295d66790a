// `windrelle protect IN OUT`: writes a protected copy of a script file, which the script file
// cache reads back as the plain text. Protection only hides the text from casual reading.
#pragma once

#include <cstdio>
#include <string>

namespace app {

// Reads the plain script `in` and writes its protected form to `out` (native paths, as typed
// on the command line). Returns the exit status: 0 on success, 1 with a message on `err`
// when the input cannot be read, is empty, too large or already protected, or the output
// cannot be written.
int RunProtectCommand(const std::string& in, const std::string& out, std::FILE* err);

}  // namespace app
