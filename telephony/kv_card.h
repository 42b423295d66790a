// Card drivers: a `TagKvCard` offers a number of lines and makes the line record and
// channel for each of them. The line host asks every card, in a fixed order, for its
// lines. `TagSipNoneDrive` is the SIP card of this system: it has no lines.
#pragma once

#include <memory>
#include <string>

#include "telephony/tel_line.h"

namespace telephony {

class TagKvCard {
  public:
    // Operations in slot order: destructor, line name, make line.
    virtual ~TagKvCard() = default;

    // Writes the display name of the line on channel index into name (at most
    // kMaxLineName characters). 0, or -1 for an index outside the card.
    virtual int LineName(int index, std::string& name) = 0;

    // A new line record, with its channel, for channel index, numbered lineNo in the
    // host's table. Null for an index outside 0 .. telCount - 1.
    virtual std::unique_ptr<TagTelLine> MakeLine(int index, int lineNo) = 0;

    static constexpr int kMaxLineName = 83;

    // 0 usable; -1 while initialising or when the board could not be opened; -100 when
    // the signalling layer failed to start.
    int status = -1;
    int telCount = 0;    // lines the card offers
    int extraCount = 0;  // a count of the card's own (what it counts is the subclass's)

  protected:
    TagKvCard() = default;
    TagKvCard(const TagKvCard&) = delete;
    TagKvCard& operator=(const TagKvCard&) = delete;
};

class TagSipNoneDrive final : public TagKvCard {
  public:
    TagSipNoneDrive() { status = 0; }
    int LineName(int index, std::string& name) override;
    std::unique_ptr<TagTelLine> MakeLine(int index, int lineNo) override;
};

}  // namespace telephony
