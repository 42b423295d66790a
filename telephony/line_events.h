// What the line host and its channels tell the layers above about the lines, without
// knowing who listens: the monitor table implements `LineEvents` and installs it while it
// exists; the host answers `KeyDisplayModes` and `LineDisplaySource` for the monitor's
// first texts and key cells.
//
// Threads. The events come from the lines' threads and the host's load threads. The
// installed object is set at start-up and cleared before it goes, while no line runs.
#pragma once

#include <string>
#include <string_view>

namespace telephony {

// The display side of every line: status and script texts, keys, user texts.
class LineEvents {
  public:
    virtual void Status(int line, std::string_view text) = 0;
    virtual void ScriptName(int line, std::string_view text) = 0;
    // Keys to show as received (by the line's key display mode).
    virtual void Keys(int line, std::string_view keys) = 0;
    virtual void UserText(int line, int column, std::string_view text) = 0;
    // The line's key queue changed: the keys now waiting, and those the change took (empty
    // when keys were appended or cleared). Called under the queue's lock, so in the order of
    // the changes; it must not call back into the queue.
    virtual void KeysChanged(int line, std::string_view waiting, std::string_view taken) = 0;

  protected:
    ~LineEvents() = default;
};

// The installed events, or null (events are then dropped).
LineEvents* GetLineEvents();
void SetLineEvents(LineEvents* events);

// Where each line's key display mode lives (the line's interpreter, reached through the
// line host): -1 when the line is outside the line table or has no interpreter, else the
// mode (0 keys are not shown, 1 shown, 2 shown as stars).
class KeyDisplayModes {
  public:
    virtual int KeyDisplayMode(int line) const = 0;

  protected:
    ~KeyDisplayModes() = default;
};

// What the monitor's first texts show of a line of the line host.
struct LineDisplayInfo {
    std::string name;             // the line's name
    bool hasInterpreter = false;  // the line has an interpreter
    std::string scriptFile;       // its script file name
    bool compileFailed = false;   // its script did not compile
};

// The line host's side of those texts.
class LineDisplaySource {
  public:
    // The line's name and interpreter; an empty record outside the line table.
    virtual LineDisplayInfo DisplayInfo(int line) const = 0;

  protected:
    ~LineDisplaySource() = default;
};

}  // namespace telephony
