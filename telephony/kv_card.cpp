// The SIP card without lines.
#include "telephony/kv_card.h"

namespace telephony {

int TagSipNoneDrive::LineName(int /*index*/, std::string& /*name*/) {
    return -1;
}

std::unique_ptr<TagTelLine> TagSipNoneDrive::MakeLine(int /*index*/, int /*lineNo*/) {
    return nullptr;
}

}  // namespace telephony
