// Virtual lines: lines without telephone hardware, for trying a script on the server's own
// sound card. `TagVirCard` is the card driver that makes them, `TagVirCall` their channel
// (vir_call.h). A virtual line rings at once, plays through the loudspeaker, records from
// the microphone and takes its DTMF keys from the Keys cell of its row in the line grid,
// where the operator types them.
#pragma once

#include <memory>
#include <string>

#include "telephony/kv_card.h"

namespace telephony {

class TagVirCard final : public TagKvCard {
  public:
    // count virtual lines (a negative count gives 1), named in English when englishNames
    // is not 0.
    TagVirCard(int count, int englishNames);

    // "VirtualLine%d#" in English, otherwise "虚拟线路%d#", with index (the line's position
    // within the card). Always 0.
    int LineName(int index, std::string& name) override;

    // The line record with a new TagVirCall of the same name; null for an index outside
    // 0 .. telCount - 1.
    std::unique_ptr<TagTelLine> MakeLine(int index, int lineNo) override;

    int englishNames = 0;
};

}  // namespace telephony
