// Clock, calendar and random built-ins: Time(, GetTick(, Datetime(,
// AfterDaysDate(, GetDateStr(, MakeTime( and Rand(.
//
// The clocks come from platform/clock.h (tests put a manual clock in place); local time is
// the C library's and follows TZ. Seconds since 1970 are 32-bit script
// integers: times after 2038-01-19 wrap to negative numbers.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "builtins/builtin_oper.h"
#include "builtins/gbk_text.h"
#include "builtins/line_random.h"
#include "platform/clock.h"

namespace builtins {
namespace {

using engine::TagVar;

int32_t Wrap32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

bool BreakDown(int64_t seconds, bool utc, std::tm& out) {
    const auto t = static_cast<std::time_t>(seconds);
    return (utc ? gmtime_r(&t, &out) : localtime_r(&t, &out)) != nullptr;
}

std::tm LocalNow() {
    std::tm now{};
    BreakDown(platform::ProcessClock().Now(), false, now);
    return now;
}

// ---- the calendar walk of AfterDaysDate

struct CalendarDate {
    int64_t year;
    int month;
    int day;
};

bool IsLeapYear(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A month number outside 1 to 12 (a start date that is not a date) is given
// 31 days, so that the walk stays defined and soon reaches a real month.
int MonthLength(int64_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 31;
    if (month == 2 && IsLeapYear(year)) return 29;
    return kDays[month - 1];
}

bool IsRealDate(const CalendarDate& d) {
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= MonthLength(d.year, d.month);
}

// Steps day by day. The calendar repeats every 400 years (146097 days), so
// from a real date whole cycles are taken at once: the result is the same
// as stepping, without a two-billion-step loop.
void WalkDays(CalendarDate& d, int64_t days) {
    constexpr int64_t kCycleDays = 146097;
    while (days > 0) {
        if (days >= kCycleDays && IsRealDate(d)) {
            d.year += 400;
            days -= kCycleDays;
            continue;
        }
        if (++d.day > MonthLength(d.year, d.month)) {
            d.day = 1;
            if (++d.month > 12) {
                d.month = 1;
                ++d.year;
            }
        }
        --days;
    }
    while (days < 0) {
        if (-days >= kCycleDays && IsRealDate(d)) {
            d.year -= 400;
            days += kCycleDays;
            continue;
        }
        if (--d.day < 1) {
            if (--d.month < 1) {
                d.month = 12;
                --d.year;
            }
            d.day = MonthLength(d.year, d.month);
        }
        ++days;
    }
}

// ---- GetDateStr

constexpr size_t kMaxDateText = 510;

// Replaces the first "%T" conversion (not the "T" after a "%%") by
// "%H:%M:%S".
std::string ExpandTimeConversion(std::string format) {
    for (size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (format[i + 1] == 'T') {
            format.replace(i, 2, "%H:%M:%S");
            break;
        }
        ++i;  // skips the conversion character, "%%" included
    }
    return format;
}

// strftime into a buffer that grows to 64 KiB; a longer or empty expansion
// gives the empty text.
std::string FormatTime(const std::string& format, const std::tm& when) {
    for (size_t size = 512; size <= 65536; size *= 8) {
        std::string buffer(size, '\0');
        const size_t n = std::strftime(buffer.data(), buffer.size(), format.c_str(), &when);
        if (n > 0) {
            buffer.resize(n);
            return buffer;
        }
        if (format.empty()) break;
    }
    return std::string();
}

// Time()
class TagTime : public BuiltinOper {
  public:
    TagTime(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override { return Wrap32(platform::ProcessClock().Now()); }
};

// GetTick(out)
class TagGetTick : public BuiltinOper {
  public:
    TagGetTick(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const auto tick = static_cast<int32_t>(platform::ProcessClock().TickCount());
        Arg(0).SetInt(tick);
        return tick;
    }
};

// Datetime(year, month, day, hms, weekday)
class TagDatetime : public BuiltinOper {
  public:
    TagDatetime(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const std::tm now = LocalNow();
        const int year = now.tm_year + 1900;
        const int month = now.tm_mon + 1;
        char hms[16];
        std::snprintf(hms, sizeof hms, "%02d%02d%02d", now.tm_hour, now.tm_min, now.tm_sec);
        Arg(0).SetInt(year);
        Arg(1).SetInt(month);
        Arg(2).SetInt(now.tm_mday);
        Arg(3).SetText(hms);
        Arg(4).SetInt(now.tm_wday);
        return year * 10000 + month * 100 + now.tm_mday;
    }
};

// AfterDaysDate(date, days, out)
class TagAfterDaysDate : public BuiltinOper {
  public:
    TagAfterDaysDate(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const TagVar& dateCell = Arg(0);
        const int32_t date = IsText(dateCell) ? dateCell.ToInt() : dateCell.IntField();
        CalendarDate d;
        if (date > 0) {
            d = {date / 10000, date / 100 % 100, date % 100};
        } else {
            const std::tm now = LocalNow();
            d = {now.tm_year + 1900, now.tm_mon + 1, now.tm_mday};
        }
        WalkDays(d, Arg(1).IntField());
        char text[48];
        std::snprintf(text, sizeof text, "%lld%02d%02d", static_cast<long long>(d.year), d.month,
                      d.day);
        Arg(2).SetText(text);
        return Wrap32(d.year * 10000 + d.month * 100 + d.day);
    }
};

// GetDateStr(format, t, utc, out)
class TagGetDateStr : public BuiltinOper {
  public:
    TagGetDateStr(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const TagVar& format = Arg(0);
        if (!IsText(format)) return -1;
        const TagVar& t = Arg(1);
        const int64_t seconds =
            t.Type() == engine::kTypeNull ? platform::ProcessClock().Now() : t.ToInt();
        std::tm when{};
        if (!BreakDown(seconds, Arg(2).ToInt() != 0, when)) return -1;
        const std::string text = FormatTime(ExpandTimeConversion(std::string(CText(format))), when);
        Arg(3).SetBytes(text.data(), GbkCutLength(text, kMaxDateText));
        return 0;
    }
};

// MakeTime(year, month, day, hour, minute, second)
class TagMakeTime : public BuiltinOper {
  public:
    TagMakeTime(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const int32_t year = Arg(0).ToInt();
        const int32_t month = Arg(1).ToInt();
        const int32_t day = Arg(2).ToInt();
        std::tm when{};
        if (year <= 0 || month <= 0 || day <= 0) {
            const std::tm now = LocalNow();
            when.tm_year = now.tm_year;
            when.tm_mon = now.tm_mon;
            when.tm_mday = now.tm_mday;
        }
        if (year > 0) when.tm_year = year - 1900;
        if (month > 0) when.tm_mon = month - 1;
        if (day > 0) when.tm_mday = day;
        when.tm_hour = Arg(3).ToInt();
        when.tm_min = Arg(4).ToInt();
        when.tm_sec = Arg(5).ToInt();
        when.tm_isdst = -1;
        const std::time_t seconds = std::mktime(&when);
        if (seconds == static_cast<std::time_t>(-1) || seconds < INT32_MIN || seconds > INT32_MAX) {
            return -1;
        }
        return static_cast<int32_t>(seconds);
    }
};

// Rand(out)
class TagRand : public BuiltinOper {
  public:
    TagRand(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const int value = NextLineRandom();
        Arg(0).SetInt(value);
        return value;
    }
};

const engine::BuiltinEntry kEntries[] = {
    {"Time(", &engine::MakeBuiltin<TagTime>},
    {"GetTick(", &engine::MakeBuiltin<TagGetTick>},
    {"Datetime(", &engine::MakeBuiltin<TagDatetime>},
    {"AfterDaysDate(", &engine::MakeBuiltin<TagAfterDaysDate>},
    {"GetDateStr(", &engine::MakeBuiltin<TagGetDateStr>},
    {"MakeTime(", &engine::MakeBuiltin<TagMakeTime>},
    {"Rand(", &engine::MakeBuiltin<TagRand>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
