// The readings of number_reading.h.
//
// Chinese integer rule, for the digits of an integer part (at most twelve):
//   1. each digit is paired with the unit of its position counted from the right:
//      1 none, 2 shi, 3 bai, 4 qian, 5 wan, 6 shi, 7 bai, 8 qian, 9 yyi, 10 shi, 11 bai,
//      12 qian;
//   2. the pairs are walked from the least significant one into a list (read backwards
//      later): a non-zero digit gives its unit (if any), then itself; a zero at position 1
//      gives nothing, at position 5 or 9 it gives 0 then wan or yyi, elsewhere 0. The zeros
//      that follow it towards the more significant side are skipped, except that a skipped
//      zero at position 5 or 9 still gives its wan or yyi;
//   3. reading the list backwards, a 1 is left out when shi follows it, bai does not come
//      before it and it is not the last-but-one entry; wan and yyi directly after a wan or
//      yyi are left out.
#include "media/number_reading.h"

#include <cstdio>

namespace media {

namespace {

using Names = std::vector<std::string>;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string DigitName(char c) {
    return std::string(1, c);
}

// The unit of a digit position counted from the right (1-based); empty for none.
const char* UnitOf(size_t position) {
    static const char* const kUnits[] = {"",  "",    "shi", "bai", "qian", "wan", "shi",
                                         "bai", "qian", "yyi", "shi", "bai", "qian"};
    return position < std::size(kUnits) ? kUnits[position] : "";
}

bool IsBigUnit(const std::string& name) {
    return name == "wan" || name == "yyi";
}

// Drops "1" from a reading that starts with "1 shi".
void DropLeadingOneShi(Names& names) {
    if (names.size() >= 2 && names[0] == "1" && names[1] == "shi") names.erase(names.begin());
}

// The digits of text as a number, saturating instead of overflowing.
int64_t DigitsValue(std::string_view digits) {
    int64_t n = 0;
    for (char c : digits) {
        if (n > (INT64_MAX - 9) / 10) return INT64_MAX;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The leading decimal number of text, as atoi reads it (blanks and a sign first).
int64_t LeadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t start = i;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    int64_t n = DigitsValue(text.substr(start, i - start));
    return negative ? -n : n;
}

void Append(Names& to, const Names& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// The fraction tokens of money: the first three digits after the point, each of 1 to 9
// followed by jiao, fen or li.
Names ChineseFractionNames(std::string_view fraction) {
    static const char* const kUnits[] = {"jiao", "fen", "li"};
    Names names;
    for (size_t i = 0; i < 3 && i < fraction.size() && IsDigit(fraction[i]); ++i) {
        if (fraction[i] == '0') continue;
        names.push_back(DigitName(fraction[i]));
        names.push_back(kUnits[i]);
    }
    return names;
}

// An integer part: with units up to twelve digits, digit by digit beyond.
Names ChineseIntegerPart(std::string_view digits) {
    if (digits.size() > kMaxUnitDigits) {
        Names names;
        for (char c : digits)
            names.push_back(DigitName(c));
        return names;
    }
    Names names = ChineseIntegerNames(digits);
    DropLeadingOneShi(names);
    return names;
}

std::string_view DigitRun(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && IsDigit(text[n]))
        ++n;
    return text.substr(0, n);
}

// Kind 0 in Chinese.
Names ChineseNumber(std::string_view value) {
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '0'))
        ++i;
    std::string_view rest = value.substr(i);
    Names names = ChineseIntegerPart(DigitRun(rest));
    if (names.empty()) names.push_back("0");
    size_t point = value.find('.');
    if (point != std::string_view::npos && LeadingNumber(value.substr(point + 1)) > 0) {
        names.push_back("dian");
        for (char c : value.substr(point + 1)) {
            if (IsDigit(c)) {
                names.push_back(DigitName(c));
            } else if (c == '.') {
                names.push_back("dian");
            } else {
                break;
            }
        }
    }
    return names;
}

// Kind 1 in Chinese.
Names ChineseMoney(std::string_view value) {
    size_t i = 0;
    while (i < value.size() && value[i] == ' ')
        ++i;
    std::string_view rest = value.substr(i);
    Names names = ChineseIntegerPart(DigitRun(rest));
    if (!names.empty()) names.push_back("yuan");
    size_t point = rest.find('.');
    if (point != std::string_view::npos) Append(names, ChineseFractionNames(rest.substr(point + 1)));
    if (names.empty()) names = {"0", "yuan"};
    return names;
}

// The digits after the point, each by name; empty unless they make a number above 0.
Names PointDigits(std::string_view value) {
    Names names;
    size_t point = value.find('.');
    if (point == std::string_view::npos) return names;
    std::string_view fraction = DigitRun(value.substr(point + 1));
    if (DigitsValue(fraction) <= 0) return names;
    names.push_back("dian");
    for (char c : fraction)
        names.push_back(DigitName(c));
    return names;
}

int64_t Magnitude(int64_t n) {
    return n < 0 ? (n == INT64_MIN ? INT64_MAX : -n) : n;
}

Names EnglishNumber(std::string_view value) {
    Names names = EnglishNumberNames(Magnitude(LeadingNumber(value)));
    Append(names, PointDigits(value));
    return names;
}

Names EnglishMoney(std::string_view value) {
    Names names = EnglishNumberNames(Magnitude(LeadingNumber(value)));
    Append(names, PointDigits(value));
    names.push_back("yuan");
    return names;
}

Names DigitByDigit(std::string_view value) {
    Names names;
    for (char c : value) {
        if (IsDigit(c)) {
            names.push_back(DigitName(c));
        } else if (c == '.') {
            names.push_back("dian");
        }
    }
    return names;
}

// The digit groups of a date or time: a non-digit ends a group, a group keeps at most 40
// digits, and reading stops once a fourth group is complete.
std::vector<int64_t> DigitGroups(std::string_view value, size_t& firstLength) {
    std::vector<int64_t> groups;
    std::string group;
    firstLength = 0;
    auto close = [&] {
        if (group.empty()) return;
        if (groups.empty()) firstLength = group.size();
        groups.push_back(DigitsValue(group));
        group.clear();
    };
    for (char c : value) {
        if (IsDigit(c)) {
            if (group.size() < 40) group.push_back(c);
        } else {
            close();
            if (groups.size() >= 4) return groups;
        }
    }
    close();
    return groups;
}

Names Date(std::string_view value) {
    size_t firstLength = 0;
    std::vector<int64_t> g = DigitGroups(value, firstLength);
    int64_t year = 0, month = 0, day = 0;
    if (g.size() == 1 && firstLength > 2) {
        year = g[0] / 10000;
        month = g[0] / 100 % 100;
        day = g[0] % 100;
    } else if (g.size() == 2) {
        month = g[0];
        day = g[1];
    } else if (g.size() == 3) {
        year = g[0];
        month = g[1];
        day = g[2];
    } else {
        return {};
    }
    if (month < 1 || month > 12 || day < 1 || day > 31) return {};
    Names names;
    if (year > 0) {
        char text[32];
        std::snprintf(text, sizeof text, year < 10 ? "%02lld" : "%lld",
                      static_cast<long long>(year));
        Append(names, DigitByDigit(text));
        names.push_back("nian");
    }
    Append(names, ChineseNumberNames(month));
    names.push_back("yue");
    Append(names, ChineseNumberNames(day));
    names.push_back("ri");
    return names;
}

Names ClockOrDuration(std::string_view value, bool clock) {
    size_t firstLength = 0;
    std::vector<int64_t> g = DigitGroups(value, firstLength);
    int64_t h = 0, m = 0, s = 0;
    if (g.size() == 1) {
        h = g[0] / 10000;
        m = g[0] / 100 % 100;
        s = g[0] % 100;
    } else if (g.size() == 2) {
        (clock ? h : m) = g[0];
        (clock ? m : s) = g[1];
    } else if (g.size() == 3) {
        h = g[0];
        m = g[1];
        s = g[2];
    } else {
        return {};
    }
    if (h < 0 || h > 24 || m < 0 || m > 59 || s < 0 || s > 59) return {};
    Names names;
    if (h > 0) {
        Append(names, ChineseNumberNames(h));
    } else if (clock) {
        names.push_back("0");
    }
    if (clock) {
        names.push_back("dian");
    } else if (h > 0) {
        names.push_back("xiaoshi");
    }
    if (m > 0) {
        Append(names, ChineseNumberNames(m));
    } else if (clock) {
        names.push_back("0");
    }
    if (clock || m > 0) names.push_back("fen");
    if (s > 0) {
        Append(names, ChineseNumberNames(s));
        names.push_back("miao");
    } else if (!clock) {
        names.push_back("0");
        names.push_back("miao");
    }
    return names;
}

}  // namespace

Names ChineseIntegerNames(std::string_view digits) {
    // Step 2: the list, least significant first.
    Names list;
    const size_t n = digits.size();
    size_t position = 1;
    while (position <= n) {
        const char digit = digits[n - position];
        if (digit != '0') {
            if (*UnitOf(position) != 0) list.push_back(UnitOf(position));
            list.push_back(DigitName(digit));
            ++position;
            continue;
        }
        if (position == 5 || position == 9) {
            list.push_back("0");
            list.push_back(UnitOf(position));
        } else if (position != 1) {
            list.push_back("0");
        }
        for (++position; position <= n && digits[n - position] == '0'; ++position) {
            if (position == 5 || position == 9) list.push_back(UnitOf(position));
        }
    }
    // Step 3: read backwards.
    Names reading(list.rbegin(), list.rend());
    Names names;
    const size_t count = reading.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string& name = reading[i];
        if (name == "1" && i + 1 < count && reading[i + 1] == "shi" &&
            (i == 0 || reading[i - 1] != "bai") && i + 2 != count)
            continue;
        names.push_back(name);
        if (IsBigUnit(name)) {
            while (i + 1 < count && IsBigUnit(reading[i + 1]))
                ++i;
        }
    }
    return names;
}

Names ChineseNumberNames(int64_t n) {
    if (n <= 0) return {"0"};
    Names names = ChineseIntegerPart(std::to_string(n));
    return names.empty() ? Names{"0"} : names;
}

Names EnglishNumberNames(int64_t n) {
    Names names;
    if (n <= 0) {
        names.push_back("0");
        return names;
    }
    if (n >= 1000000000) {
        Append(names, EnglishNumberNames(n / 1000000000));
        names.push_back("billion");
    }
    auto group = [&](int64_t value, const char* word) {
        if (value == 0) return;
        Append(names, EnglishNumberNames(value));
        names.push_back(word);
    };
    group(n / 1000000 % 1000, "million");
    group(n / 1000 % 1000, "thousand");
    const int64_t hundreds = n / 100 % 10;
    const int64_t r = n % 100;
    if (hundreds > 0) {
        names.push_back(std::to_string(hundreds));
        names.push_back("hundred");
        if (r != 0) names.push_back("and");
    }
    if (r > 20) {
        names.push_back(std::to_string(r / 10 * 10));
        if (r % 10 != 0) names.push_back(std::to_string(r % 10));
    } else if (r > 0) {
        names.push_back(std::to_string(r));
    }
    return names;
}

Names NumberPromptNames(std::string_view value, int kind, int language) {
    const bool english = language == kEnglishLanguage;
    switch (kind) {
        case kReadNumber:
            return english ? EnglishNumber(value) : ChineseNumber(value);
        case kReadMoney:
            return english ? EnglishMoney(value) : ChineseMoney(value);
        case kReadDigits:
            return DigitByDigit(value);
        case kReadDate:
            return english ? Names{} : Date(value);
        case kReadClock:
        case kReadDuration:
            return english ? Names{} : ClockOrDuration(value, kind == kReadClock);
        default:
            return {};
    }
}

}  // namespace media
