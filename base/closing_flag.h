// The process's `isCloseing` flag: set from process start until the line host has loaded
// every line, and set again from the start of the exit sequence. While it is set, lines
// skip their statement display and the main timer does nothing but show the clock.
// The window thread sets it, the line host's run method clears it, every thread reads it.
#pragma once

namespace base {

bool IsCloseing();
void SetCloseing(bool on);

}  // namespace base
