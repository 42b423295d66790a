/*
 * Tests the time, calendar, date-format and random built-ins by calling them through the fixture's
 * Run. Tests that depend on "now" first install a manual clock with SetTestClock, and they pick a
 * zone with SetZone, which sets TZ and calls tzset. TearDown removes the clock and puts TZ back as
 * it was found, so one test's clock or zone never reaches the next. The Rand tests seed the
 * per-thread generator with SeedLineRandom before they draw values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "builtins/line_random.h"
#include "platform/clock.h"
#include "tests/builtins/builtin_fixture.h"

namespace builtins_test {
namespace {

using engine::TagVar;

// 2024-02-29 20:00:00 UTC, which is 2024-03-01 04:00:00 in China (UTC+8).
constexpr int64_t kLeapEvening = 1709236800;

class TimeBuiltins : public BuiltinTest {
  protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        // Keeps TZ as it stood before the test; the optional tells an unset TZ apart from one set
        // to an empty value, so TearDown can undo either.
        if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
    }
    void TearDown() override {
        // Uninstalls the manual clock before the fixture goes, since clock_ is a member that dies
        // with the fixture.
        platform::SetProcessClock(nullptr);
        if (savedTz_) {
            setenv("TZ", savedTz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // The C library reads TZ again only on tzset, so without this call localtime would keep
        // using the last test's zone.
        tzset();
        BuiltinTest::TearDown();
    }
    // Fixes the clock the built-ins read at these calendar seconds and tick.
    void SetTestClock(int64_t unixSeconds, uint32_t tickMs) {
        clock_.SetNow(unixSeconds);
        clock_.SetTick(tickMs);
        // The clock is installed only after both values are set, so a built-in never sees it half
        // set.
        platform::SetProcessClock(&clock_);
    }
    static void SetZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

  private:
    // Not in use until SetTestClock installs it; tests that never call it read the real clock.
    platform::ManualClock clock_{0, 0};
    std::optional<std::string> savedTz_;
};

TEST_F(TimeBuiltins, TimeAndGetTickReadTheClocks) {
    // 0xFFFFFFFE is the tick two below the 32-bit wrap, and read as a signed int32 it is -2.
    SetTestClock(kLeapEvening, 0xFFFFFFFEu);
    EXPECT_EQ(Run("Time(", {}), kLeapEvening);
    TagVar& tick = Null();
    EXPECT_EQ(Run("GetTick(", {&tick}), -2);  // the 32-bit tick read as signed
    EXPECT_EQ(tick.ToInt(), -2);
}

TEST_F(TimeBuiltins, DatetimeBreaksDownLocalTime) {
    SetTestClock(kLeapEvening, 0);
    struct Case {
        const char* tz;
        int result;
        const char* hms;
        int weekday;
    };
    // "CST-8" is POSIX notation for eight hours east of UTC, so the same instant is Thursday 20:00
    // on 29 February in UTC (weekday 4, counting from Sunday as 0) and Friday 04:00 on 1 March at
    // UTC+8 (weekday 5).
    const std::vector<Case> cases = {{"UTC0", 20240229, "200000", 4},
                                     {"CST-8", 20240301, "040000", 5}};
    for (const Case& c : cases) {
        SetZone(c.tz);
        TagVar& y = Null();
        TagVar& m = Null();
        TagVar& d = Null();
        TagVar& hms = Null();
        TagVar& wd = Null();
        // The return value is the date packed as yyyymmdd, and the next line rebuilds that number
        // from the three cells to compare.
        EXPECT_EQ(Run("Datetime(", {&y, &m, &d, &hms, &wd}), c.result) << c.tz;
        EXPECT_EQ(y.ToInt() * 10000 + m.ToInt() * 100 + d.ToInt(), c.result);
        EXPECT_EQ(hms.Bytes(), c.hms);
        EXPECT_EQ(wd.ToInt(), c.weekday);
    }
}

TEST_F(TimeBuiltins, AfterDaysDateWalksTheCalendar) {
    struct Case {
        TagVar* date;
        int days;
        std::string expected;
    };
    // The leap cases cover every rule: 2024 is leap and 2023 is not, 2100 and 1900 are century
    // years without a leap day, and 2000 is divisible by 400. In the 36525-day case, the years
    // 2024 to 2123 have 24 leap days, so 36524 days reach 20240101 again in 2124 and one day more
    // gives 21240102. Years below 1000 are written without zero padding, as "240229" for the year
    // 24 shows.
    const std::vector<Case> cases = {
        {&Int(20240228), 1, "20240229"},
        {&Int(20230228), 1, "20230301"},
        {&Int(20240101), -1, "20231231"},
        {&Int(21000228), 1, "21000301"},
        {&Int(20000228), 1, "20000229"},
        {&Int(19000228), 1, "19000301"},
        {&Text("20240228"), 2, "20240301"},
        {&Int(20240101), 36525, "21240102"},
        {&Int(19991231), -73000, "18000217"},
        {&Int(20240115), 0, "20240115"},
        // Whole 400-year cycles of 146097 days keep month and day.
        {&Int(20240229), 146097 * 10, "60240229"},
        {&Int(20240229), -146097 * 5, "240229"},
        // Start dates that are not dates are stepped from as they are.
        {&Int(20240135), 1, "20240201"},
        {&Int(20240135), -1, "20240134"},
        {&Int(20241305), -5, "20241231"},
    };
    for (const Case& c : cases) {
        TagVar& out = Null();
        const int result = Run("AfterDaysDate(", {c.date, &Int(c.days), &out});
        EXPECT_EQ(out.Bytes(), c.expected) << c.date->ToText() << " + " << c.days;
        // The return value is the same date as the text, as a number.
        EXPECT_EQ(result, std::atoi(c.expected.c_str()));
    }
    // Two billion days end at once.
    TagVar& out = Null();
    // Only checks that the call comes back and writes some text; the resulting date is not
    // compared.
    Run("AfterDaysDate(", {&Int(20240229), &Int(2000000000), &out});
    EXPECT_FALSE(out.Bytes().empty());
}

TEST_F(TimeBuiltins, AfterDaysDateFromTodayUsesLocalTime) {
    SetTestClock(kLeapEvening, 0);
    SetZone("CST-8");
    TagVar& out = Null();
    // A start date of 0 means today in local time: at UTC+8 today is 20240301, so one day on gives
    // 20240302.
    EXPECT_EQ(Run("AfterDaysDate(", {&Int(0), &Int(1), &out}), 20240302);
    EXPECT_EQ(out.Bytes(), "20240302");
    SetZone("UTC0");
    // A text start date that is not a number also takes today; in UTC today is 20240229, and one
    // day back gives 20240228.
    EXPECT_EQ(Run("AfterDaysDate(", {&Text("none"), &Int(-1), &out}), 20240228);
}

TEST_F(TimeBuiltins, GetDateStrFormatsUtcOrLocal) {
    SetTestClock(kLeapEvening, 0);
    SetZone("CST-8");
    struct Case {
        std::string format;
        TagVar* t;
        int utc;
        std::string expected;
    };
    // The arguments are format, time, UTC flag and out cell. Time 0 prints as midnight in UTC and
    // as 08:00 in local time at UTC+8. A Null time takes the clock's now, "%%" gives a literal
    // percent sign, and an empty format gives empty text.
    const std::vector<Case> cases = {
        {"%Y-%m-%d %T", &Int(0), 1, "1970-01-01 00:00:00"},
        {"%Y-%m-%d %T", &Int(0), 0, "1970-01-01 08:00:00"},
        {"%Y%m%d %T|%T", &Null(), 1, "20240229 20:00:00|20:00:00"},
        {"%d %H", &Null(), 0, "01 04"},
        {"100%%T", &Int(0), 1, "100%T"},
        {"", &Int(0), 1, ""},
    };
    for (const Case& c : cases) {
        TagVar& out = Text("old");
        EXPECT_EQ(Run("GetDateStr(", {&Text(c.format), c.t, &Int(c.utc), &out}), 0);
        EXPECT_EQ(out.Bytes(), c.expected) << c.format;
    }
    TagVar& out = Text("old");
    // A format that is not text returns -1 and leaves the out cell as it was.
    EXPECT_EQ(Run("GetDateStr(", {&Int(5), &Int(0), &Int(1), &out}), -1);
    EXPECT_EQ(out.Bytes(), "old");
    // The expansion is cut at 510 bytes.
    std::string longFormat;
    std::string years;
    for (int i = 0; i < 200; ++i) {
        longFormat += "%Y";
        years += "1970";
    }
    EXPECT_EQ(Run("GetDateStr(", {&Text(longFormat), &Int(0), &Int(1), &out}), 0);
    // 200 "%Y" would expand to 800 bytes; 510 bytes keep 127 whole "1970"s plus "19".
    EXPECT_EQ(out.Bytes(), years.substr(0, 510));
}

TEST_F(TimeBuiltins, MakeTimeBuildsLocalTime) {
    SetTestClock(kLeapEvening, 0);
    SetZone("UTC0");
    // MakeTime takes year, month, day, hour, minute and second in local time; 1970-01-02 at
    // midnight UTC is 86400 seconds.
    EXPECT_EQ(Run("MakeTime(", {&Int(1970), &Int(1), &Int(2), &Int(0), &Int(0), &Int(0)}), 86400);
    // Out-of-range hours carry over.
    EXPECT_EQ(Run("MakeTime(", {&Int(2024), &Int(1), &Int(1), &Int(25), &Int(0), &Int(0)}),
              1704157200);
    // Year, month and day 0 take today's.
    EXPECT_EQ(Run("MakeTime(", {&Int(0), &Int(0), &Int(0), &Int(20), &Int(0), &Int(0)}),
              kLeapEvening);
    // The year 2200 is refused with -1.
    EXPECT_EQ(Run("MakeTime(", {&Int(2200), &Int(1), &Int(1), &Int(0), &Int(0), &Int(0)}), -1);
    SetZone("CST-8");
    // 08:00 on 1970-01-01 at UTC+8 is epoch second 0.
    EXPECT_EQ(Run("MakeTime(", {&Int(1970), &Int(1), &Int(1), &Int(8), &Int(0), &Int(0)}), 0);
}

TEST_F(TimeBuiltins, RandFollowsTheLinearCongruentialSequence) {
    // Seed 12345 (one value thrown away): the next values from
    // state = state * 22695477 + 1, bits 16 to 30.
    const std::vector<int> expected = {24996, 10921, 23577, 19316, 10386};
    // Seeding again at the start of the second round must give the same five values, so the seed
    // fully resets the sequence.
    for (int round = 0; round < 2; ++round) {  // a new run restarts the sequence
        builtins::SeedLineRandom(12345);
        for (int value : expected) {
            TagVar& out = Null();
            // Rand both returns the value and writes it to its cell.
            EXPECT_EQ(Run("Rand(", {&out}), value);
            EXPECT_EQ(out.ToInt(), value);
        }
    }
}

TEST_F(TimeBuiltins, RandSequencesAreIndependentPerThread) {
    builtins::SeedLineRandom(12345);
    std::vector<int> other;
    std::thread line([&other] {
        builtins::SeedLineRandom(1);
        for (int i = 0; i < 3; ++i)
            other.push_back(builtins::NextLineRandom());
    });
    line.join();
    EXPECT_EQ(other, (std::vector<int>{130, 10982, 1090}));
    // Seeding and drawing on the other thread left this thread's state as it was: its next value
    // is still the first value for seed 12345.
    EXPECT_EQ(builtins::NextLineRandom(), 24996);
}

}  // namespace
}  // namespace builtins_test
