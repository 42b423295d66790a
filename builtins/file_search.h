// Directory search with wildcards, the way scripts written for Windows list and
// test files: a path whose last component may hold '*' and '?', matched
// without regard to ASCII case ("*.*" also matches names without a dot).
// The directory part goes through the native-path function first.
//
// Matches come in byte order of their names, so listings do not depend on the
// order a file system happens to keep; "." and ".." are never matches.
//
// Also the date and time text of a file: its last-write time in local time,
// kept in two-second steps as the DOS date and time layout keeps it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace builtins {

struct FoundFile {
    std::string name;  // without its directory
    bool isDirectory = false;
    int64_t size = 0;
    std::time_t lastWrite = 0;
};

// Every entry that matches pattern.
std::vector<FoundFile> FindFiles(std::string_view pattern);

// Whether a name matches a wildcard pattern ('*' any run, '?' one byte),
// without regard to ASCII case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The DOS date and time words of a local time (date: year-1980 in bits 9-15,
// month 5-8, day 0-4; time: hour 11-15, minute 5-10, second/2 in 0-4).
void ToDosDateTime(std::time_t t, uint16_t& date, uint16_t& time);
// "yyyymmdd hh:mm:ss" from the DOS words.
std::string DosDateTimeText(uint16_t date, uint16_t time);
// Both steps for a file time.
std::string FileTimeText(std::time_t t);

// A size as the script's 32-bit integers hold it: sizes past the largest
// integer read as that integer.
int32_t SizeAsInt(int64_t size);

}  // namespace builtins
