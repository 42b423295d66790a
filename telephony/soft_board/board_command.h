// The software board's control language: one command per line, words separated by blanks,
// the command word in any case. The reply is zero or more lines of data followed by a line
// "OK", or by one line "ERR <why>" when the command was refused or malformed. The commands
// are listed in docs/software-board.md and by the command "help".
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "telephony/soft_board/soft_board.h"

namespace telephony {

// The longest command line the control socket accepts.
inline constexpr size_t kMaxBoardCommand = 4096;

// Executes one command line on board and returns the whole reply, every line ending in
// "\n". A wait ends early when stopping is set. Never throws.
std::string ExecuteBoardCommand(SoftBoard& board, std::string_view line,
                                const std::atomic<bool>* stopping = nullptr);

}  // namespace telephony
