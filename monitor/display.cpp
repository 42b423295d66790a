// The process-wide monitor table, the display functions that write into it, and the
// line events of the line host, which it receives through the same functions.
#include "monitor/display.h"

#include <atomic>
#include <string>

#include "telephony/line_events.h"

namespace monitor {

namespace {

std::atomic<TagMonitor*> pMonitor{nullptr};

}  // namespace

TagMonitor* GetMonitor() {
    return pMonitor.load(std::memory_order_acquire);
}

void SetMonitor(TagMonitor* monitor) {
    pMonitor.store(monitor, std::memory_order_release);
}

int DispStatus(int line, std::string_view text) {
    if (line < 0) return -1;
    TagMonitor* m = GetMonitor();
    return m ? m->DispStatus(line, text) : 0;
}

int DispScriptName(int line, std::string_view text) {
    if (line < 0) return -1;
    TagMonitor* m = GetMonitor();
    return m ? m->DispScriptName(line, text) : 0;
}

int DispUserText(int line, int column, std::string_view text) {
    if (line < 0) return -1;
    TagMonitor* m = GetMonitor();
    return m ? m->DispUserText(line, column, text) : 0;
}

int DispUserColor(int line, int textColor, int background) {
    if (TagMonitor* m = GetMonitor()) m->DispUserColor(line, textColor, background);
    return 0;
}

void DispSentence(int line, std::string_view source) {
    if (TagMonitor* m = GetMonitor()) m->DispSentence(line, source);
}

void DispKeys(int line, std::string_view keys) {
    if (TagMonitor* m = GetMonitor()) m->DispKeys(line, keys);
}

namespace {

// Passes the line host's events to whichever monitor table is in place; without one they
// are dropped, as display calls are.
class MonitorLineEvents final : public telephony::LineEvents {
  public:
    void Status(int line, std::string_view text) override { DispStatus(line, text); }
    void ScriptName(int line, std::string_view text) override { DispScriptName(line, text); }
    void Keys(int line, std::string_view keys) override { DispKeys(line, keys); }
    void UserText(int line, int column, std::string_view text) override {
        DispUserText(line, column, text);
    }
    void KeysChanged(int line, std::string_view waiting, std::string_view taken) override {
        if (TagMonitor* m = GetMonitor()) m->ShowKeyQueue(line, waiting, taken);
    }
};

const bool kEventsInstalled = [] {
    telephony::SetLineEvents(new MonitorLineEvents);  // never destroyed: line threads may outlive main
    return true;
}();

}  // namespace

}  // namespace monitor
