// Where the line host gets its digital trunk board driver (`pPhyCard`) from. The board
// driver registers its maker here; without one, or when the board cannot be opened, the
// host gets a driver that has no lines and a status of -1, the state a board driver is in
// when its board library fails to open. The host then runs with its other cards' lines.
#pragma once

#include <memory>
#include <string>

#include "telephony/kv_card.h"

namespace telephony {

// The driver of a board that is not there: status -1, no lines.
class TagNoBoardDrive final : public TagKvCard {
  public:
    TagNoBoardDrive() { status = -1; }
    int LineName(int index, std::string& name) override;
    std::unique_ptr<TagTelLine> MakeLine(int index, int lineNo) override;
};

using PhysCardMaker = std::unique_ptr<TagKvCard> (*)();

// Installs the board driver's maker (at static initialisation, or before the host is
// built); null restores the default. Returns the previous maker.
PhysCardMaker SetPhysCardMaker(PhysCardMaker maker);

// A new board driver from the installed maker, or a TagNoBoardDrive.
std::unique_ptr<TagKvCard> MakePhysCard();

}  // namespace telephony
