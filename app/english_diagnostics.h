// Diagnostics in English for the terminal: `windrelle check --lang en` and `run --lang en`
// (or LANGUAGE_TYPE = ENGLISH) print the compiler's diagnostics with their messages put
// into English. The "errmsg%d.txt" files keep the compiler's own (Chinese) text; only what
// is printed changes. A message not in the table is printed as it is.
#pragma once

#include <string>
#include <string_view>

namespace app {

// The diagnostics text (GBK, one diagnostic per line, then the summary) with every known
// message and the summary in English.
std::string EnglishDiagnostics(std::string_view diagnostics);

// Whether terminal texts are to be English: --lang en, else LANGUAGE_TYPE = ENGLISH.
bool EnglishAtTerminal(const std::string& lang);

}  // namespace app
