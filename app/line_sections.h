// Line sections of "RoRurRun.cfg": a key that begins with a digit is a list
// of line numbers, its value the script file those lines run. The run
// configuration reader checks them for overlaps and keeps the highest line and
// the upper-cased script names; the line host reads the sections again through
// ReadLineSections, which the shell passes to it, to load each line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "telephony/tel_drive.h"

namespace app {

// Most numbers one list yields; further numbers are dropped.
constexpr size_t kMaxLineListNumbers = 5120;

// Expands a line-number list, in list order:
//   list  -> item {"," item}
//   item  -> num | num "-" num     every number from the first to the second
//          | num "+" num           the odd numbers between them
//          | num "*" num           the even numbers between them
// Both ends are included; a range whose end is below its start yields
// nothing. A num is the decimal digits at the start of its text (extra text
// after them is ignored); an empty item, or one whose num has no digits, is
// skipped. At most kMaxLineListNumbers numbers.
std::vector<int> ParseLineList(std::string_view list);

using telephony::LineSection;

// Reads every line section of a configuration file with the configuration
// line rules, in file order. -2 when the file cannot be opened, else 0.
int ReadLineSections(const std::string& fileName, std::vector<LineSection>* sections);

}  // namespace app
