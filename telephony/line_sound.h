// The sound settings of a line: its three sound directories and the current one, the
// break-on-key flag, end key, time-out prompt, sound file extension and how received keys
// show in the line grid. A telephony extension of the line's interpreter
// (engine/line_extension.h), so functions and nested scripts share the line's settings; a
// new interpreter starts with the defaults below. When the interpreter goes, the line's
// temporary play and speech files ("t<line>", "tts<line>" with the extension, in each
// sound directory) are deleted.
//
// Threads: the line's run thread, except displayKeys, which the main window reads.
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "engine/line_extension.h"

namespace telephony {

struct LineSound final : engine::InstanceExtension {
    explicit LineSound(engine::TagTelBasic& owner);
    ~LineSound() override;

    // The line's settings, created with the defaults on first use.
    static LineSound& Of(engine::TagTelBasic& instance) {
        return engine::LineExtension<LineSound>(instance);
    }

    std::array<std::string, 3> dirs;
    int current = 0;
    int breakFlag = 1;
    std::string endKey = "#";
    std::string timeoutVoice = "timeout.wav";
    std::string extension = ".WAV";
    // Received keys in the line grid (SetDispKeys): 0 hidden, 1 shown, 2 shown as stars.
    std::atomic<int> displayKeys{1};

    // A nested script leaves the line's settings as they were: saved before it runs, put
    // back after it (the key display is not a sound setting and stays as it is).
    void OnNestedRunStart(engine::TagTelBasic&) override;
    void OnNestedRunEnd(engine::TagTelBasic&) override;

  private:
    struct Saved {
        std::array<std::string, 3> dirs;
        int current;
        int breakFlag;
        std::string endKey;
        std::string timeoutVoice;
        std::string extension;
    };
    int lineNo_;
    std::vector<Saved> saved_;  // one per nested script running now
};

}  // namespace telephony
