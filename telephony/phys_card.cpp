// The board driver maker and the driver of a missing board.
#include "telephony/phys_card.h"

#include <atomic>

namespace telephony {
namespace {

std::atomic<PhysCardMaker> physCardMaker{nullptr};

}  // namespace

int TagNoBoardDrive::LineName(int /*index*/, std::string& name) {
    name.clear();
    return -1;
}

std::unique_ptr<TagTelLine> TagNoBoardDrive::MakeLine(int /*index*/, int /*lineNo*/) {
    return nullptr;
}

PhysCardMaker SetPhysCardMaker(PhysCardMaker maker) {
    return physCardMaker.exchange(maker, std::memory_order_acq_rel);
}

std::unique_ptr<TagKvCard> MakePhysCard() {
    if (PhysCardMaker maker = physCardMaker.load(std::memory_order_acquire)) {
        if (std::unique_ptr<TagKvCard> card = maker()) return card;
    }
    return std::make_unique<TagNoBoardDrive>();
}

}  // namespace telephony
