// `windrelle check FILE [--line N]`: compiles a script as a line would load it
// directly (load mode 0), on a detached channel, and prints the diagnostics
// exactly as the compiler writes them to "errmsg%d.txt" (that file is written
// in the current directory as well).
#pragma once

#include <cstdio>
#include <string>

namespace app {

// Returns the exit status: 0 when the script compiled without error, 1
// otherwise (a file that cannot be read also says so on err).
int RunCheckCommand(const std::string& file, int line, std::FILE* out, std::FILE* err,
                    bool english = false);

}  // namespace app
