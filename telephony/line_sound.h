// Interim: the line's sound settings and channel as the engine holds them today.
#pragma once

#include "engine/tag_tel_basic.h"

namespace telephony {

class TagKvCall;

struct LineSound {
    static engine::SoundSettings& Of(engine::TagTelBasic& instance) {
        return instance.LineInstance().Sound();
    }
};

inline TagKvCall* KvCallOf(engine::TagTelBasic& instance) {
    return instance.LineInstance().Channel();
}

}  // namespace telephony

namespace telephony {
inline void SetLastDialFailure(engine::TagTelBasic& instance, int code) {
    instance.LineInstance().SetLastDialFailure(code);
}
}  // namespace telephony
