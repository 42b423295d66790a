// The call-event sink and the operation that watches a built-in's runs.
#include "engine/call_events.h"

#include <vector>

#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "platform/clock.h"

namespace engine {

namespace detail {
std::atomic<CallEventSink*> callEventSink{nullptr};
}

CallEventSink* SetCallEventSink(CallEventSink* sink) {
    return detail::callEventSink.exchange(sink, std::memory_order_acq_rel);
}

namespace {

// Runs the built-in it holds and tells the sink how the run went. The compiler places
// this operation, so the run loop's fields (links, result target, kind) are on it; the
// built-in inside keeps only its argument cells and value cell, which is all a built-in
// reads.
class WatchedBuiltin final : public TagOper {
  public:
    WatchedBuiltin(std::string_view name, int watch, BuiltinArgs args,
                   std::unique_ptr<TagOper> inner, TagTelBasic* instance)
        : name_(name), watch_(watch), args_(args.begin(), args.end()),
          inner_(std::move(inner)), instance_(instance) {}

    int Run() override {
        const uint32_t start = platform::TickCount();
        inner_->sourceLine = sourceLine;
        if (CallEventSink* sink = GetCallEventSink()) sink->OnBuiltinStart(*instance_, watch_);
        const int result = inner_->Run();
        if (CallEventSink* sink = GetCallEventSink()) {
            BuiltinRun run;
            run.name = name_;
            run.watch = watch_;
            run.args = args_;
            run.result = result;
            run.value = inner_->ValueCell();
            run.elapsedMs = platform::TickCount() - start;
            sink->OnBuiltinRun(*instance_, run);
        }
        return result;
    }

    TagVar* ValueCell() override { return inner_->ValueCell(); }

  private:
    std::string_view name_;
    int watch_;
    std::vector<TagVar*> args_;
    std::unique_ptr<TagOper> inner_;
    TagTelBasic* instance_;
};

}  // namespace

std::unique_ptr<TagOper> WatchBuiltin(std::string_view name, BuiltinArgs args,
                                      std::unique_ptr<TagOper> op, TagTelBasic* instance) {
    CallEventSink* sink = GetCallEventSink();
    if (sink == nullptr || op == nullptr || instance == nullptr) return op;
    const int watch = sink->WatchCode(name);
    if (watch == 0) return op;
    return std::make_unique<WatchedBuiltin>(name, watch, args, std::move(op), instance);
}

}  // namespace engine
