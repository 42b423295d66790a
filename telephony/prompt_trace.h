// What a line let its caller hear, told to one process-wide listener: the prompt as the
// script named it and the file it resolved to, the units a number reading played, a text
// spoken by the speech engine. Whoever follows a call from outside its script (the call-
// flow tests, `windrelle run --keys` pressing keys after a prompt) installs a listener;
// without one, telling costs one atomic load.
//
// Threads: the line's script thread tells, after the sound has played (or was rendered);
// the listener is installed before the lines run and removed after they ended.
#pragma once

#include <string>
#include <vector>

namespace engine {
class TagTelBasic;
}

namespace telephony {

struct PromptHeard {
    enum class Kind { kPrompt, kNumber, kSpeech };
    Kind kind = Kind::kPrompt;
    std::string name;                // the prompt as the script gave it; the value read; the text
    std::string file;                // the resolved file (prompts and number units)
    std::vector<std::string> units;  // the unit prompts of a number reading, in order
    int result = 0;                  // what the built-in answered
};

class PromptListener {
  public:
    virtual ~PromptListener() = default;
    virtual void OnPromptHeard(engine::TagTelBasic& line, const PromptHeard& heard) = 0;
};

// Installs listener (null removes it).
void SetPromptListener(PromptListener* listener);
// Tells the installed listener, if any.
void TellPromptHeard(engine::TagTelBasic& line, const PromptHeard& heard);
bool HasPromptListener();

}  // namespace telephony
