// How a channel finds the channel of another line: it asks the line host, which answers
// `GetCall` from its line table. The host registers itself here when it is built and
// unregisters before it goes; without a host no line is found.
#pragma once

#include <cstdint>

namespace telephony {

class TagKvCall;

// The kind of card a line belongs to, as GetCall reports it.
enum CardKind : uint8_t {
    kCardSip = 0,
    kCardPhys = 1,
    kCardVir = 2,
    kCardNone = 255,
};

class CallDirectory {
  public:
    // The channel of line lineNo, with kind set to the kind of its card; null (kind
    // kCardNone) for a number that names no line.
    virtual TagKvCall* GetCall(int lineNo, uint8_t& kind) = 0;

  protected:
    ~CallDirectory() = default;
};

// The process-wide directory (the line host), or null.
CallDirectory* GetCallDirectory();
void SetCallDirectory(CallDirectory* directory);

}  // namespace telephony
