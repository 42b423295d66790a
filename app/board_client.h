// `windrelle board COMMAND ...`: the command-line client of the software board's control
// socket. The words are sent as one command line; the reply's data lines go to out, a
// refusal to err. `windrelle board callgen ...` is the call generator (board_callgen.h),
// which runs here, in the client, over several connections.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace app {

// One connection to the control socket of this instance's board.
class BoardConnection {
  public:
    BoardConnection() = default;
    ~BoardConnection();
    BoardConnection(const BoardConnection&) = delete;
    BoardConnection& operator=(const BoardConnection&) = delete;

    // Connects; false with the reason.
    bool Open(std::string& error);
    // Sends one command line and reads its reply: 0 on "OK" (data lines in data), 1 on
    // "ERR" (the reason in data), 2 when the connection failed (the reason in data).
    int Command(const std::string& line, std::string& data);

  private:
    int fd_ = -1;
    std::string pending_;
};

// Returns the exit status: 0 when the board answered OK, 1 when it refused the command,
// 2 when no board could be reached.
int RunBoardCommand(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

}  // namespace app
