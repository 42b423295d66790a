// Number reading: turns a number, an amount of money, a digit string, a date, a clock time
// or a duration into the list of short prompt names a line plays for it ("1", "bai", "0",
// "yuan", ...). Each name becomes the file <sound directory><name><sound extension>.
//
// Chinese readings (languages 0 and 1) are built by the digit-and-unit rules of
// ChineseIntegerNames; English readings (language 2) use number words whose prompt files
// are named after the numerals ("20", "hundred", "thousand", ...).
//
// Integer parts of more than twelve digits have no unit pattern of their own: this system
// reads them digit by digit, as a digit string would be read.
//
// Pure functions of their arguments: any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace media {

enum NumberKind : int {
    kReadNumber = 0,
    kReadMoney = 1,
    kReadDigits = 2,
    kReadDate = 3,
    kReadClock = 4,
    kReadDuration = 5,
};

inline constexpr int kEnglishLanguage = 2;
// The longest integer part read with units.
inline constexpr size_t kMaxUnitDigits = 12;

// The prompt names of value read as kind in language (0 to 2). Empty when the value gives
// no prompt: an unknown kind, a date or time kind in English, an invalid date or time.
std::vector<std::string> NumberPromptNames(std::string_view value, int kind, int language);

// The Chinese reading of a string of decimal digits (leading zeros are read as the unit
// rules place them), before the "1 shi" at the start is dropped. Empty for no digits or
// all zeros.
std::vector<std::string> ChineseIntegerNames(std::string_view digits);

// The Chinese reading of a non-negative integer as the number is spoken ("0" for 0), the
// leading "1 shi" shortened to "shi".
std::vector<std::string> ChineseNumberNames(int64_t n);

// The English words of a non-negative integer.
std::vector<std::string> EnglishNumberNames(int64_t n);

}  // namespace media
