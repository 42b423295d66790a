// The script built-ins that write into the calling line's row of the line grid:
// DispInfo(column, value) shows the value's text form in user column `column` (cell
// column + 5, so -5 to -1 reach the status cells), and SetDispColor(text, background)
// sets the colour pair of the user columns. Both go through the display functions and do
// nothing visible while no monitor exists.
#include "engine/builtin_registry.h"
#include "engine/call_ops.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"
#include "monitor/display.h"

namespace monitor {
namespace {

// The line number of the instance that runs the statement: the line's own instance, also
// from a function or a nested script. -1 when the operation was made without one.
int CallerLine(engine::TagTelBasic* instance) {
    return instance == nullptr ? -1 : instance->LineInstance().LineNo();
}

// DispInfo(column, value): 0, or -1 for a negative line.
class TagDispInfo final : public engine::TagOper {
  public:
    TagDispInfo(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : column_(engine::ArgOrNull(args, 0)),
          value_(engine::ArgOrNull(args, 1)),
          instance_(instance) {}

    int Run() override {
        return DispUserText(CallerLine(instance_), column_->ToInt(), value_->ToText());
    }

  private:
    engine::TagVar* column_;
    engine::TagVar* value_;
    engine::TagTelBasic* instance_;
};

// SetDispColor(text colour, background): 0.
class TagSetDispColor final : public engine::TagOper {
  public:
    TagSetDispColor(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : text_(engine::ArgOrNull(args, 0)),
          background_(engine::ArgOrNull(args, 1)),
          instance_(instance) {}

    int Run() override {
        DispUserColor(CallerLine(instance_), text_->ToInt(), background_->ToInt());
        return 0;
    }

  private:
    engine::TagVar* text_;
    engine::TagVar* background_;
    engine::TagTelBasic* instance_;
};

const engine::BuiltinEntry kEntries[] = {
    {"DispInfo(", &engine::MakeBuiltin<TagDispInfo>},
    {"SetDispColor(", &engine::MakeBuiltin<TagSetDispColor>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace monitor
