// The halves of a call around the function's run (TagCall::Enter and
// TagCall::Leave), inline: the call's own run (engine/call_ops.cpp) and the
// lowered loop's calls (engine/run_loop_lowered.cpp) make them on every call.
#pragma once

#include "engine/call_ops.h"
#include "engine/run_observers.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"

namespace engine {

// Script assignment, with the common case of an integer into an integer
// cell done here.
inline void CopyCallValue(TagVar& to, const TagVar& from) {
    if (from.Type() == kTypeInt && to.Type() == kTypeInt) {
        to.SetInt(from.IntField());
    } else {
        to.Assign(from);
    }
}

inline void TagCall::Enter(TagTelBasic& function, RunObserver* observer) {
    VariableTable& table = function.Variables();
    for (int i = 0; i < argCount; ++i)
        CopyCallValue(table.Parameter(i), *args[static_cast<size_t>(i)]);
    TagTelBasic& main = caller->MainInstance();
    main.SetShownFunction(&function);
    if (observer != nullptr) observer->OnShownFunction(main, function);
    ++main.callDepth_;
}

inline int TagCall::Leave(TagTelBasic& function, RunObserver* observer) {
    TagTelBasic& main = caller->MainInstance();
    --main.callDepth_;
    VariableTable& table = function.Variables();
    for (int i = 0; i < argCount; ++i) {
        TagVar& param = table.Parameter(i);
        TagVar* arg = args[static_cast<size_t>(i)];
        if (param.Type() == kTypeMap) {
            if (!arg->IsReadOnly()) arg->Assign(param);
            param.SetInt(0);
        } else if (!arg->IsReadOnly()) {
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

}  // namespace engine
