// TagDetachedCall: a channel that belongs to no card and no telephone line.
// Every operation keeps the base behaviour of TagKvCall (a fixed answer at
// once). The command-line tools give it to an interpreter that needs a
// channel to compile or run without the line host.
#pragma once

#include "telephony/kv_call.h"

namespace telephony {

class TagDetachedCall final : public TagKvCall {
  public:
    explicit TagDetachedCall(int lineNo) : TagKvCall(nullptr, lineNo, "Detached") {}
};

}  // namespace telephony
