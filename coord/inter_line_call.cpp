// Inter-line calls: a script function on one line runs the function of the same name on
// another line that serves a numbered service.
//
// The caller composes the request in its current message (sender, the function's name as
// type, copyBack in field 0, its parameters in fields 1 .. n) and queues it on one of the
// 64 process-wide service queues; it then polls its own reply queue (queue 64) every
// 75 ms until a reply comes, its time-out passes (its requests are then taken back from
// the service queue) or the line is asked to stop. A serving line calls
// `InterLineServer(` in a loop: it takes one request, runs the named function on its own
// thread with copies of the fields as arguments, and queues the reply (the function's
// result as type, a status in field 0, the arguments after the call when copyBack) on the
// caller's reply queue. With the shared back-end the service queues and the reply queues
// are in Redis, so a line of one server calls a function served on another.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "coord/coord_oper.h"
#include "coord/line_coord.h"
#include "engine/call_ops.h"
#include "engine/variable_table.h"
#include "platform/clock.h"

namespace coord {
namespace {

using engine::TagVar;

constexpr uint32_t kReplyPollMs = 75;

// InterLineCall(service, timeout, copyBack, out result)
class TagInterLineCall final : public CoordOper {
  public:
    using CoordOper::CoordOper;
    int Run() override {
        engine::TagTelBasic& function = Instance();
        if (!function.IsFunction()) return -1;
        const int service = IntArg(0);
        if (service < 0 || service >= kServiceCount) return -2;
        const int timeoutSeconds = IntArg(1);
        TagVar& copyBack = Arg(2);

        engine::TagTelBasic& line = Line();
        LineCoord& coord = LineCoord::Of(line);
        TagMsgFields& msg = coord.curMsg;
        engine::VariableTable& table = function.Variables();
        const int n = std::min(table.ParameterCount(), TagMsgFields::kMaxFields - 1);
        msg.senderLine = line.LineNo();
        msg.senderServer = 0;
        msg.type.SetText(function.FunctionName());
        msg.fields[0].Assign(copyBack);
        for (int i = 0; i < n; ++i)
            msg.fields[i + 1].Assign(table.Parameter(i));
        msg.count = n + 1;

        // With the shared back-end the service queue and the line's replies are in Redis.
        SharedCoord* shared = Shared();
        const int lineNo = line.LineNo();
        TagMsgList& replies = coord.queues[kReplyQueue];
        TagMsgList& requests = ServiceQueue(service);
        int queued;
        if (shared != nullptr) {
            shared->ClearReplies(lineNo);
            queued = shared->ServiceQueue(service, -1).Add(msg);
        } else {
            replies.RemoveAll();
            queued = requests.Add(msg);
        }
        if (timeoutSeconds == 0) return queued;

        platform::Clock& clock = platform::ProcessClock();
        const uint32_t start = clock.TickCount();
        // A negative time-out has passed already at the first look.
        const uint64_t limitMs =
            timeoutSeconds < 0 ? 0 : static_cast<uint64_t>(timeoutSeconds) * 1000u;
        for (;;) {
            if (shared != nullptr ? shared->PopReply(lineNo, msg) : replies.PopFront(msg)) break;
            if (StopAsked()) return queued;
            if (static_cast<uint32_t>(clock.TickCount() - start) > limitMs) {
                if (shared != nullptr) {
                    shared->ServiceQueue(service, -1).RemoveFrom(lineNo);
                } else {
                    requests.RemoveFrom(lineNo);
                }
                return -4;
            }
            clock.SleepMs(kReplyPollMs);
        }

        if (msg.fields[0].ToInt() < 0) return -3;
        Arg(3).Assign(msg.type);
        if (copyBack.ToInt() != 0) {
            const int back = std::min(n, msg.count - 1);
            for (int i = 0; i < back; ++i)
                table.Parameter(i).Assign(msg.fields[i + 1]);
        }
        return queued;
    }

  private:
    bool StopAsked() {
        engine::RunFlags& flags = Line().Flags();
        return flags.closing.Get() || flags.quitRequest.Get() || flags.stop.Get() ||
               Instance().MainInstance().QuitPending();
    }
};

// InterLineServer(service)
class TagInterLineServer final : public CoordOper {
  public:
    TagInterLineServer(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : CoordOper(args, instance) {
        // Other lines may call any function of this script by name.
        instance->MainInstance().KeepUncalledFunctions();
    }

    int Run() override {
        const int service = IntArg(0);
        if (service < 0 || service >= kServiceCount) return -1;
        LineCoord& coord = LineCoord::Of(Instance());
        TagMsgFields& msg = coord.curMsg;
        SharedCoord* shared = Shared();
        if (shared != nullptr) {
            const int lineNo = Line().LineNo();
            coord.sharedHolder = lineNo;
            if (!shared->ServiceQueue(service, lineNo).PopFront(msg)) return 0;
        } else if (!ServiceQueue(service).PopFront(msg)) {
            return 0;
        }

        // The served function may use the current message itself: the reply is built
        // from a copy of the request.
        const TagMsgFields request(msg);
        const int caller = request.senderLine;
        const bool copyBack = request.fields[0].ToInt() != 0;
        const int n = std::max(request.count - 1, 0);

        int status = 0;
        int result = 0;
        std::vector<TagVar> args(static_cast<size_t>(n));
        engine::TagTelBasic* function =
            Instance().MainInstance().FindFunction(request.type.ToText());
        if (function == nullptr) {
            status = -3;
        } else if (function->Variables().ParameterCount() != n) {
            status = -2;
        } else {
            result = CallFunction(*function, request, args);
        }

        msg.CopyFrom(request);
        if (status == 0) {
            msg.type.SetInt(result);
            if (copyBack) {
                for (int i = 0; i < n; ++i)
                    msg.fields[i + 1].Assign(args[static_cast<size_t>(i)]);
            } else {
                msg.count = 1;
            }
        } else {
            msg.count = 1;
        }
        msg.fields[0].SetInt(status);
        for (TagVar& arg : args) {
            if (arg.Type() == engine::kTypeMap) arg.SetNull();
        }

        if (shared != nullptr && request.senderServer != 0) {
            // A line of another server: its heartbeat tells whether it has that line.
            return shared->PushReply(request.senderServer, caller, msg, true);
        }
        if (caller < 0 || caller >= LineCount()) return -2;
        const int r = WithLineCoord(caller, [&msg, shared, caller](LineCoord& c) -> int {
            if (shared != nullptr) return shared->PushReply(0, caller, msg, false) == 1 ? 1 : -2;
            c.queues[kReplyQueue].Add(msg);
            return 1;
        });
        return r == kLineWithoutBasic ? -3 : r == 1 ? 1 : -2;
    }

  private:
    // Runs function on this thread with copies of the request's fields 1 .. n as
    // arguments; answers its integer result. args receive the values after the call.
    int CallFunction(engine::TagTelBasic& function, const TagMsgFields& request,
                     std::vector<TagVar>& args) {
        std::vector<TagVar*> cells;
        for (size_t i = 0; i < args.size(); ++i) {
            args[i].Assign(request.fields[i + 1]);
            cells.push_back(&args[i]);
        }
        TagVar callee;
        callee.DefineFunction(function.FunctionName(), nullptr, &function, false);
        engine::TagCall call(&callee, &Instance(), engine::BuiltinArgs(cells));
        call.sourceLine = sourceLine;
        call.sourceText = sourceText;
        return call.Run();
    }
};

const engine::BuiltinEntry kEntries[] = {
    {"InterLineCall(", engine::MakeBuiltin<TagInterLineCall>},
    {"InterLineServer(", engine::MakeBuiltin<TagInterLineServer>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace coord
