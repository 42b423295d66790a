// `windrelle board COMMAND ...`: the command-line client of the software board's control
// socket. The words are sent as one command line; the reply's data lines go to out, a
// refusal to err.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace app {

// Returns the exit status: 0 when the board answered OK, 1 when it refused the command,
// 2 when no board could be reached.
int RunBoardCommand(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

}  // namespace app
