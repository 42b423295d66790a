// SetCallField(name, value): a user field of the calling line's call record, written with
// the record when the call ends ("fields" of docs/call-records.md). Setting a name again
// replaces its value. Result: 0; -1 when the line has no call in progress (or records are
// off), the name is empty, or the record holds the most fields already.
#include "engine/arg_oper.h"
#include "engine/builtin_registry.h"
#include "engine/tag_tel_basic.h"
#include "monitor/observe/call_observer.h"
#include "monitor/observe/call_insight.h"
#include "platform/code_page.h"

namespace monitor::observe {

namespace {

class TagSetCallField final : public engine::ArgOper {
  public:
    TagSetCallField(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : ArgOper(args), instance_(instance) {}

    int Run() override {
        CallObserver* observer = ActiveCallObserver();
        if (observer == nullptr || instance_ == nullptr) return -1;
        const std::string name = Arg(0).ToText();
        if (name.empty()) return -1;
        const bool set = observer->SetField(instance_->LineInstance().LineNo(),
                                            platform::GbkToUtf8(name),
                                            platform::GbkToUtf8(Arg(1).ToText()));
        return set ? 0 : -1;
    }

  private:
    engine::TagTelBasic* instance_;
};

const engine::BuiltinEntry kEntries[] = {
    {"SetCallField(", &engine::MakeBuiltin<TagSetCallField>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace

}  // namespace monitor::observe
