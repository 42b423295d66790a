// Line rules shared by the configuration files ("RoRurRun.cfg", "FormPos.dat"):
// reading one line, removing blanks and tabs, cutting the "//" comment,
// splitting at the first "=", and the defined decimal parse of values.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace app {

// Longest line the readers take; the rest of a longer line is skipped.
constexpr size_t kMaxCfgLine = 511;

// Reads the next line of f without its line feed, at most kMaxCfgLine bytes
// of it. False at the end of the file when nothing was left to read.
bool ReadCfgLine(FILE* f, std::string* line);

// Applies the line rules to one raw line: the text ends at its first line
// feed or zero byte; every blank and tab is removed; then the first "/" is
// looked at and, when the next character is also "/", the line is cut there
// (a first "/" that is not doubled keeps the whole line, later "//" included);
// last, the carriage returns at the end are dropped.
std::string CleanCfgLine(std::string_view raw);

// Splits a cleaned line at its first "=". False (key and value untouched)
// when the line has none.
bool SplitCfgLine(const std::string& line, std::string* key, std::string* value);

// decimal -> ['+' | '-'] digit {digit}, read from the start of text and
// stopping at the first other character; 0 when there are no digits. Values
// beyond the int range are held at INT_MIN / INT_MAX.
int ParseDecimal(std::string_view text);

// Upper case of the ASCII letters only (keys and yes/no words).
std::string AsciiUpper(std::string_view text);

// Upper case that leaves GBK double-byte characters whole: a lead byte
// (0x81..0xFE) and the byte after it are copied unchanged, since a trail byte
// may look like an ASCII letter.
std::string GbkUpper(std::string_view text);

}  // namespace app
