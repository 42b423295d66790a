// The speech settings of a line: the engine SetTtsPara chose (0 the computer's speech
// engine, 1 the syllable engine, any other number the channel's own), the voice library
// directory, the second parameter (kept, not used), the shared syllable engine once engine
// 1 was chosen, and the line's speech-engine object for rendering files. A telephony
// extension of the line's interpreter (engine/line_extension.h): functions and nested
// scripts share the line's settings; a reloaded script starts with engine 0.
//
// Threads: the line's run thread.
#pragma once

#include <memory>
#include <string>

#include "engine/line_extension.h"
#include "media/ms_tts.h"
#include "media/syllable_engine.h"

namespace telephony {

struct LineSpeech final : engine::InstanceExtension {
    explicit LineSpeech(engine::TagTelBasic&) {}

    static LineSpeech& Of(engine::TagTelBasic& instance) {
        return engine::LineExtension<LineSpeech>(instance);
    }

    // The speech-engine object, made on first use.
    media::TagMsTTS& MsTts() {
        if (!msTts) msTts = std::make_unique<media::TagMsTTS>();
        return *msTts;
    }

    int engine = 0;
    std::string dir;
    std::string param;
    media::CGetHypy* hypy = nullptr;
    std::unique_ptr<media::TagMsTTS> msTts;
};

}  // namespace telephony
