// The halves of a call around the function's run (TagCall::Enter and
// TagCall::Leave) and the start and end of the function's run
// (TagTelBasic::BeginFunctionRun, EndFunctionRun), inline: the call's own
// run (engine/call_ops.cpp, engine/run_loop.cpp) and the lowered loop's
// calls (engine/run_loop_lowered.cpp) make them on every call.
#pragma once

#include "engine/call_ops.h"
#include "engine/map_registry.h"
#include "engine/run_observers.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"

namespace engine {

// Script assignment, with the common case of an integer into an integer
// cell done here.
inline void CopyCallValue(TagVar& to, const TagVar& from) {
    if (from.Type() == kTypeInt && to.Type() == kTypeInt) [[likely]] {
        to.SetInt(from.IntField());
    } else {
        to.Assign(from);
    }
}

[[gnu::always_inline]] inline void TagCall::Enter(TagTelBasic& function, RunObserver* observer) {
    // (The count and the cells are read once: a cell's store could otherwise
    // be the count's.)
    const int count = argCount;
    TagVar* const* from = args.data();
    TagVar* to = &function.Variables().Parameter(0);
    for (int i = 0; i < count; ++i)
        CopyCallValue(to[i], *from[i]);
    TagTelBasic& main = caller->MainInstance();
    main.SetShownFunction(&function);
    if (observer != nullptr) observer->OnShownFunction(main, function);
    ++main.callDepth_;
}

[[gnu::always_inline]] inline int TagCall::Leave(TagTelBasic& function, RunObserver* observer,
                                                bool argumentsWritten) {
    TagTelBasic& main = caller->MainInstance();
    --main.callDepth_;
    VariableTable& table = function.Variables();
    const int count = argCount;
    TagVar* const* to = args.data();
    TagVar* from = &table.Parameter(0);
    for (int i = 0; i < count; ++i) {
        TagVar& param = from[i];
        TagVar* arg = to[i];
        if (param.Type() == kTypeMap) {
            if (!arg->IsReadOnly()) arg->Assign(param);
            param.SetInt(0);
        } else if (argumentsWritten && !arg->IsReadOnly()) {
            CopyCallValue(*arg, param);
        }
    }
    main.SetShownFunction(caller);
    if (observer != nullptr) observer->OnShownFunction(main, *caller);

    TagVar& functionRet = table.RetVal();
    TagVar& callerRet = caller->Variables().RetVal();
    CopyCallValue(callerRet, functionRet);
    const int result = functionRet.ToInt();
    if (functionRet.Type() == kTypeMap) functionRet.SetInt(0);  // the caller holds it now
    return result;
}

inline bool TagTelBasic::BeginFunctionRun(TagTelBasic& caller, uint64_t& acquisitions) {
    caller_ = &caller;
    if (initRet_ != 0 || operations_.empty()) [[unlikely]]
        return false;
    acquisitions = TagMapObject::Acquisitions();
    TagTelBasic& main = MainInstance();
    lineNo_ = main.lineNo_;
    channel_ = main.channel_;
    flags_.stopped.Set(false);
    flags_.quitRequest.Set(false);
    return true;
}

inline void TagTelBasic::EndFunctionRun(uint64_t acquisitions) {
    // When no cell took a map reference while the function ran, its cells
    // hold none but the parameters the call gave it, which the call itself
    // releases.
    if (TagMapObject::Acquisitions() != acquisitions) [[unlikely]]
        ReleaseFunctionMaps();
    currentIndex_.store(-1, std::memory_order_relaxed);
    current_ = nullptr;
    flags_.stopped.Set(true);
}

}  // namespace engine
