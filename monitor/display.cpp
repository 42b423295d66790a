// The process-wide monitor table and the display functions that write into it.
#include "monitor/display.h"

#include <atomic>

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

}  // namespace monitor
