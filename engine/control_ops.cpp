// Run time of the control statements: where each one continues.
#include "engine/control_ops.h"

namespace engine {

// ---- if chains

bool TagIf::Holds() {
    if (condition) condition->Run();
    return value != nullptr && value->ToInt() != 0;
}

int TagIf::Run() {
    // The head's condition only; an else-if's condition runs inside the
    // head's Next(), and only when every condition before it failed.
    if (headIf == nullptr) enter_ = Holds();
    return 0;
}

TagOper* TagIf::Next() {
    if (enter_) return thenTarget;
    for (TagIf* elseIf : elseIfs) {
        if (elseIf->Holds()) return elseIf->thenTarget;
    }
    return elseTarget != nullptr ? elseTarget : next;
}

// ---- loops

int TagForIn::Run() {
    int result = 0;
    if (TakeFreshEntry()) {
        position = 0;
        count = -1;
        isString = false;
        keys.clear();
        text.clear();
        if (iterated->Type() == kTypeString) {
            const std::string_view bytes = iterated->Bytes();
            text.assign(bytes.data(), bytes.size());
            isString = true;
            count = static_cast<int>(text.size());
        } else if (iterated->Type() == kTypeMap) {
            count = TagMapObject::Instance().KeyList(iterated->MapHandle(), keys);
            if (count < 0) keys.clear();
        } else {
            result = -1;
        }
        if (count == 0) count = -1;
    }
    if (position < count) {
        const size_t at = static_cast<size_t>(position);
        if (isString) {
            loopVar->SetBytes(&text[at], 1);
        } else {
            keys[at].StoreInto(*loopVar);
        }
    }
    ++position;
    enter_ = count >= position;
    return result;
}

// ---- switch

int TagSwitch::Run() {
    for (const auto& [value, target] : cases) {
        if (VarEqual(*subject, *value)) {
            chosen_ = target;
            return 0;
        }
    }
    chosen_ = defaultTarget != nullptr ? defaultTarget : next;
    return 0;
}

// ---- braces, break

TagOper* TagBreak::Next() {
    auto* loop = dynamic_cast<TagWhile*>(blockLink);
    return loop != nullptr ? loop->Leave() : next;
}

}  // namespace engine
