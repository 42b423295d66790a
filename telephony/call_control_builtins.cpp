// The call-control built-ins of a line's script that act on the line's channel directly.
// Hangup() releases the call through the channel's Hangup: the channel's state becomes 2
// (released), so the run loop diverts the script to its OnDisconn() handler right after
// the statement, as for a hang-up of the far end.
#include "engine/builtin_registry.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "telephony/kv_call.h"

namespace telephony {
namespace {

// Hangup(): 0; -1 when the line has no channel (nothing to hang up).
class TagHangup final : public engine::TagOper {
  public:
    TagHangup(engine::BuiltinArgs, engine::TagTelBasic* instance) : instance_(instance) {}

    int Run() override {
        TagKvCall* call = instance_ != nullptr ? KvCallOf(instance_->LineInstance()) : nullptr;
        if (call == nullptr) return -1;
        call->Hangup();
        return 0;
    }

  private:
    engine::TagTelBasic* instance_;
};

const engine::BuiltinEntry kEntries[] = {
    {"Hangup(", &engine::MakeBuiltin<TagHangup>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace telephony
