// Keys pressed into a line from outside its script, for `windrelle run --keys SPEC`.
//
// The list is comma-separated: presses, each KEYS@WHEN: KEYS are DTMF keys (0-9, *, #,
// A-D); WHEN is a number of seconds after the start of the run ("1@2.5"), or the name of a
// prompt as the script plays it ("98537#@account"): the keys are pressed when that prompt
// has played, the next time it plays after the press before it in the list. KEYS alone is
// pressed at the start. A prompt whose name reads as a number is written "prompt:NAME".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

struct KeyPress {
    std::string keys;
    int64_t atMs = -1;        // milliseconds after the start; -1: after a prompt
    std::string afterPrompt;  // the prompt's name, when atMs is -1
};

// Parses SPEC into presses in list order; false (and error set) when it cannot be read.
bool ParseKeyPresses(const std::string& list, std::vector<KeyPress>& presses, std::string& error);

}  // namespace app
