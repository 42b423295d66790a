// Nested scripts: RunKvs( runs another script file to completion on the
// line's thread, SetRunKvsEnvt( chooses whether nested scripts start with a
// copy of the line's variables, RunLine( compiles and runs one statement given
// as text.
//
// A nested instance has the line's own instance as its nesting parent: its
// built-ins use the line's channel, files, sockets, libraries and print
// output, and the line's quit and reload requests reach it. Its sound settings
// are the line's, saved before it runs and put back after it (the extensions'
// nested-run hooks), so a nested script cannot leave its sound directory behind.
//
// Nesting depth is bounded: a script that runs itself would otherwise build
// instances until the line's stack is gone. The call past the bound fails with
// kNestingTooDeep and a run log line, and the calling script goes on.
#include "engine/nested_scripts.h"

#include <cstdio>
#include <memory>
#include <string>

#include "base/log.h"
#include "engine/builtin_registry.h"
#include "engine/calculate.h"
#include "engine/call_ops.h"
#include "engine/line_extension.h"
#include "engine/tag_tel_basic.h"

namespace engine {
namespace {

// The line's nesting state, on the line's own instance.
class NestingState final : public InstanceExtension {
  public:
    bool inheritVariables = false;
    int depth = 0;  // nested scripts running now
};

NestingState& NestingOf(TagTelBasic& instance) {
    return LineExtension<NestingState>(instance);
}

// RunKvs(file)
class TagRunKvs final : public TagOper {
  public:
    TagRunKvs(BuiltinArgs args, TagTelBasic* instance)
        : file_(ArgOrNull(args, 0)), instance_(instance) {}
    int Run() override { return RunNestedScript(*instance_, file_->ToText(), sourceLine); }

  private:
    TagVar* file_;
    TagTelBasic* instance_;
};

// SetRunKvsEnvt(flag)
class TagSetRunKvsEnvt final : public TagOper {
  public:
    TagSetRunKvsEnvt(BuiltinArgs args, TagTelBasic* instance)
        : flag_(ArgOrNull(args, 0)), instance_(instance) {}
    int Run() override {
        const int flag = flag_->ToInt();
        NestingOf(*instance_).inheritVariables = flag != 0;
        return flag;
    }

  private:
    TagVar* flag_;
    TagTelBasic* instance_;
};

// RunLine(text)
class TagRunLine final : public TagOper {
  public:
    TagRunLine(BuiltinArgs args, TagTelBasic* instance)
        : text_(ArgOrNull(args, 0)), instance_(instance) {
        // The text may call any function: none may be dropped as uncalled.
        if (instance_ != nullptr) instance_->LineInstance().KeepUncalledFunctions();
    }
    int Run() override { return RunSingleLine(*instance_, text_->ToText(), sourceLine); }

  private:
    TagVar* text_;
    TagTelBasic* instance_;
};

const BuiltinEntry kEntries[] = {
    {"RunKvs(", &MakeBuiltin<TagRunKvs>},
    {"SetRunKvsEnvt(", &MakeBuiltin<TagSetRunKvsEnvt>},
    {"RunLine(", &MakeBuiltin<TagRunLine>},
};
const BuiltinRegistrar kRegistrar(kEntries);

}  // namespace

int RunNestedScript(TagTelBasic& caller, const std::string& file, int sourceLine) {
    TagTelBasic& calling = caller.MainInstance();
    TagTelBasic& line = calling.LineInstance();
    NestingState& nesting = NestingOf(line);
    char text[1200];
    if (nesting.depth >= kMaxNestingDepth) {
        std::snprintf(text, sizeof text, "RunKvs('%s') err: nested deeper than %d [LINE=%d]",
                      file.c_str(), kMaxNestingDepth, sourceLine);
        base::WriteRunLog(text);
        return kNestingTooDeep;
    }
    InstanceSetup setup;
    setup.scriptFile = file;
    setup.lineNo = calling.LineNo();
    setup.channel = calling.Channel();
    setup.loadMode = 1;
    setup.nestingParent = &line;
    setup.inheritVariables = nesting.inheritVariables;
    setup.line = line.Line();
    auto nested = std::make_unique<TagTelBasic>(setup);
    if (nested->InitRet() != 0) {
        std::snprintf(text, sizeof text, "RunKvs('%s') err: [LINE=%d]", file.c_str(), sourceLine);
        base::WriteRunLog(text);
        return kNotCompiled;
    }
    line.ForEachExtension(&InstanceExtension::OnNestedRunStart);
    ++nesting.depth;
    const int result = nested->Run();
    --nesting.depth;
    line.ForEachExtension(&InstanceExtension::OnNestedRunEnd);
    nested.reset();
    return result;
}

int RunSingleLine(TagTelBasic& caller, const std::string& text, int sourceLine) {
    TagTelBasic& main = caller.LineInstance();
    auto& ops = main.Operations();
    const size_t count = ops.size();
    TagOper* last = count > 0 ? ops.back().get() : nullptr;
    TagOper* lastNext = last != nullptr ? last->next : nullptr;

    const int compiled = main.CompileLine(text, sourceLine);
    int result = kNotCompiled;
    if (compiled >= 0 && ops.size() > count) {
        TagOper& op = *ops.back();
        for (TagExpre* expre : op.preEvaluations)
            expre->Run();
        result = op.Run();
    }
    // Nothing of the text stays in the program.
    while (ops.size() > count)
        ops.pop_back();
    if (last != nullptr) last->next = lastNext;
    return result;
}

}  // namespace engine
