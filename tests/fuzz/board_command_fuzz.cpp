// libFuzzer target of the software board's control language: any bytes as command lines,
// executed on a small board with a manual clock (so waits end at once). Nothing may crash,
// hang or leak; every reply ends in "OK" or "ERR ...".
// Build: cmake -DWINDRELLE_FUZZ=ON with clang (docs/software-board.md).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "telephony/soft_board/board_command.h"
#include "telephony/soft_board/soft_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool moved = [] {
        char dir[] = "/tmp/windrelle_boardfuzz_XXXXXX";
        if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) std::abort();
        return true;
    }();
    (void)moved;
    platform::ManualClock clock(0, 1700000000);
    telephony::SoftBoardConfig cfg;
    cfg.analogKinds = {telephony::kAnalogUser, telephony::kAnalogTrunk};
    telephony::SoftBoard board(cfg, clock);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t begin = 0;
    while (begin <= input.size()) {
        size_t nl = input.find('\n', begin);
        std::string_view line = input.substr(begin, nl == std::string_view::npos ? std::string_view::npos : nl - begin);
        std::string reply = telephony::ExecuteBoardCommand(board, line);
        size_t last = reply.rfind('\n', reply.size() >= 2 ? reply.size() - 2 : 0);
        std::string_view tail = std::string_view(reply).substr(last == std::string::npos ? 0 : last + 1);
        if (reply.empty() || reply.back() != '\n' || (tail != "OK\n" && tail.substr(0, 4) != "ERR ")) std::abort();
        if (nl == std::string_view::npos) break;
        begin = nl + 1;
    }
    return 0;
}
