// Installs the software board as the line host's board: when the working directory holds
// the board's configuration file "SoftBoard.cfg", the host's board driver is an SS1 board
// driver on a software board of that size, whose control socket serves while it runs.
// Without the file there is no board, and the host runs with its other lines.
#include <unistd.h>

#include "engine/operator_alert.h"
#include "telephony/soft_board/board_control_server.h"
#include "telephony/board/board_log.h"
#include "telephony/board/dj_ss1.h"
#include "telephony/phys_card.h"

namespace telephony {
namespace {

constexpr char kConfigFile[] = "SoftBoard.cfg";

std::unique_ptr<TagKvCard> MakeSoftBoardDrive() {
    if (::access(kConfigFile, F_OK) != 0) return nullptr;
    SoftBoardConfig cfg;
    std::string error;
    if (!ReadSoftBoardConfig(kConfigFile, cfg, error)) {
        engine::RaiseOperatorAlert({"Windrelle系统", error, kConfigFile});
        return nullptr;
    }
    auto board = std::make_shared<SoftBoard>(cfg);
    std::string path = BoardSocketPath();
    if (board->StartControl(path, error)) {
        BoardLogF("SoftBoard: control socket %s", path.c_str());
    } else {
        BoardLogF("SoftBoard: no control socket: %s", error.c_str());
    }
    return std::make_unique<TagDjSs1Drive>(board, board);
}

const bool installed = (SetPhysCardMaker(&MakeSoftBoardDrive), true);

}  // namespace
}  // namespace telephony
