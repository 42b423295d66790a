/*
 * Exercises the script file cache (TagMemKvs) against real files in a fresh temporary directory
 * per test. Each test writes files, sets their modification times, and calls Load with the raw
 * flag and the stamp-check flag. The results are compared as text. The tests cover caching of main
 * scripts until Empty, re-reading of nested scripts when their DOS-layout stamp changes, plain and
 * raw views of protected files, rejection of unreadable inputs, resolution of Windows-style names,
 * and concurrent loading while the cache is emptied.
 */
#include "engine/script_file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "engine/protected_script.h"

namespace {

namespace fs = std::filesystem;
using engine::ScriptFileText;
using engine::TagMemKvs;

class ScriptFileCache : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvscacheXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        // The stream is a temporary, so the bytes are flushed and the file closed at the end of
        // this statement, before any Load can read it; trunc makes a rewrite replace the old
        // content.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    static void SetModified(const std::string& path, std::time_t when) {
        // Both access and modification time are set to the same whole second, so only the seconds
        // part reaches the stamp.
        timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    static std::time_t Local(int year, int month, int day, int hour, int minute, int second) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        // -1 lets mktime decide daylight saving itself, so the wall-clock fields come back
        // unchanged in the local stamp.
        t.tm_isdst = -1;
        return std::mktime(&t);
    }

    static std::string Text(const std::optional<ScriptFileText>& t) {
        // An empty optional prints as a marker, so a failed load is told apart from an empty text
        // in failure messages.
        return t ? std::string(t->data(), static_cast<size_t>(t->length())) : "<nothing>";
    }

    std::string dir_;
    TagMemKvs cache_;
};

TEST_F(ScriptFileCache, MainScriptIsServedFromCacheUntilEmptied) {
    std::string path = Write("main.kvs", "x = 1\r\n");
    std::optional<ScriptFileText> first = cache_.Load(path, false, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(Text(first), "x = 1\r\n");
    // The cached buffer carries a zero byte just past its length.
    EXPECT_EQ(first->data()[first->length()], '\0');
    EXPECT_FALSE(first->isProtected);

    Write("main.kvs", "x = 22\r\n");
    // With the stamp check off, the first read stays in use even though the file now holds "x =
    // 22".
    EXPECT_EQ(Text(cache_.Load(path, false, false)), "x = 1\r\n");

    cache_.Empty();
    EXPECT_EQ(cache_.EntryCount(), 0u);
    EXPECT_EQ(Text(cache_.Load(path, false, false)), "x = 22\r\n");
    // A text handed out before the cache was emptied stays readable for its holder.
    EXPECT_EQ(Text(first), "x = 1\r\n");
}

TEST_F(ScriptFileCache, NestedScriptIsReadAgainWhenItsStampChanges) {
    std::string path = Write("nested.kvs", "a");
    std::time_t t0 = Local(2021, 3, 4, 5, 6, 8);
    SetModified(path, t0);
    EXPECT_EQ(Text(cache_.Load(path, false, true)), "a");

    Write("nested.kvs", "bb");
    SetModified(path, t0 + 1);  // same two-second step of the DOS layout: same stamp
    EXPECT_EQ(Text(cache_.Load(path, false, true)), "a");

    // Sixty seconds moves the minutes field, so the stamp differs and the file is read again into
    // the same single entry.
    SetModified(path, t0 + 60);
    EXPECT_EQ(Text(cache_.Load(path, false, true)), "bb");
    EXPECT_EQ(cache_.EntryCount(), 1u);

    // Without the stamp check the entry is used whatever its stamp.
    Write("nested.kvs", "ccc");
    SetModified(path, t0 + 120);
    // The third argument false skips the stamp comparison entirely.
    EXPECT_EQ(Text(cache_.Load(path, false, false)), "bb");
}

// Worked example: 2021-03-04 05:06:08 gives date 41<<9|3<<5|4 = 21092 and time 5<<11|6<<5|4 =
// 10436; 09 seconds halves to the same 4.
TEST_F(ScriptFileCache, DosStampLayout) {
    std::string path = Write("stamp.kvs", "x");
    struct Case {
        std::time_t when;
        uint32_t stamp;
    } cases[] = {
        // date (41 << 9 | 3 << 5 | 4), time (5 << 11 | 6 << 5 | 8 / 2)
        {Local(2021, 3, 4, 5, 6, 8), (21092u << 16) | 10436u},
        {Local(2021, 3, 4, 5, 6, 9), (21092u << 16) | 10436u},
        // 2099-12-31 23:59:58: the date's high bit set, the int is negative
        {Local(2099, 12, 31, 23, 59, 58), (((119u << 9) | (12u << 5) | 31u) << 16) | 0xBF7Du},
        // before 1980 the earliest date of the layout
        {Local(1975, 6, 1, 12, 0, 0), (((1u << 5) | 1u) << 16)},
    };
    for (const Case& c : cases) {
        SetModified(path, c.when);
        // The stamp comes back as int, so it is cast to unsigned to compare the 2099 case. There
        // the year offset 119<<9 = 60928 sets bit 15 of the date, and the time 47104+1888+29 =
        // 0xBF7D.
        std::optional<int> stamp = engine::FileDosStamp(path);
        ASSERT_TRUE(stamp);
        EXPECT_EQ(static_cast<uint32_t>(*stamp), c.stamp) << c.when;
    }
    // A path that cannot be stat'ed yields no stamp rather than zero.
    EXPECT_FALSE(engine::FileDosStamp(dir_ + "/missing.kvs"));
}

TEST_F(ScriptFileCache, ProtectedFileComesBackAsPlainTextOrRaw) {
    const std::string plain = "Play(\"hello\")\r\nHangup()\r\n";
    const std::string bytes = engine::ProtectScript(plain);
    std::string path = Write("secret.kvs", bytes);

    for (int pass = 0; pass < 2; ++pass) {  // the second pass is served from the cache
        std::optional<ScriptFileText> t = cache_.Load(path, false, false);
        ASSERT_TRUE(t);
        EXPECT_EQ(Text(t), plain);
        // The plain text is five bytes shorter than the protected file, and it still ends with a
        // zero byte.
        EXPECT_EQ(t->length(), static_cast<int>(bytes.size()) - 5);
        EXPECT_EQ(t->data()[t->length()], '\0');
        EXPECT_TRUE(t->isProtected);

        // The raw flag hands back the file bytes untouched and unmarked, and it shares the one
        // cache entry with the plain load.
        std::optional<ScriptFileText> raw = cache_.Load(path, true, false);
        ASSERT_TRUE(raw);
        EXPECT_EQ(Text(raw), bytes);
        EXPECT_FALSE(raw->isProtected);
    }
    EXPECT_EQ(cache_.EntryCount(), 1u);

    // A raw load first must not make a later plain load see the scrambled bytes.
    TagMemKvs other;
    // A fresh cache whose first load is raw; the plain load that follows must still unscramble.
    EXPECT_EQ(Text(other.Load(path, true, false)), bytes);
    EXPECT_EQ(Text(other.Load(path, false, false)), plain);
}

TEST_F(ScriptFileCache, UnreadableFilesGiveNothingAndLeaveNoEntry) {
    std::string empty = Write("empty.kvs", "");
    std::string markOnly = Write("mark.kvs", std::string(1, '\x01'));
    // A mark byte plus four more bytes: the five-byte length leaves no text, and Load rejects it.
    std::string headerOnly = Write("header.kvs", std::string("\x01\x10\x20\x30\x40", 5));
    std::string fifo = dir_ + "/fifo.kvs";
    // The loop below can only finish if Load refuses the FIFO without blocking on a read that no
    // writer would satisfy.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string huge = Write("huge.kvs", "");
    // truncate makes a sparse file one byte over the limit without writing its contents.
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(TagMemKvs::kMaxFileBytes + 1)), 0);

    for (bool checkStamp : {false, true}) {
        for (const std::string& name : {std::string(), dir_ + "/missing.kvs", empty, markOnly,
                                        headerOnly, fifo, huge, dir_}) {
            EXPECT_FALSE(cache_.Load(name, false, checkStamp)) << name;
        }
    }
    EXPECT_EQ(cache_.EntryCount(), 0u);

    // Raw, a truncated protected file is just bytes.
    EXPECT_EQ(Text(cache_.Load(markOnly, true, false)), std::string(1, '\x01'));
    // Then asked for plain text, it still gives nothing.
    EXPECT_FALSE(cache_.Load(markOnly, false, false));
}

TEST_F(ScriptFileCache, GarbageAfterTheProtectedMarkIsUnscrambledNotTrusted) {
    std::string bytes(1, '\x01');
    // A fixed seed keeps the random tail the same on every run.
    std::srand(7);
    for (int i = 0; i < 4096; ++i)
        bytes += static_cast<char>(std::rand() & 0xFF);
    std::string path = Write("garbage.kvs", bytes);
    std::optional<ScriptFileText> t = cache_.Load(path, false, false);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->isProtected);
    // 4097 file bytes minus the five-byte overhead leaves 4092 bytes of output.
    EXPECT_EQ(t->length(), 4096 - 4);
    EXPECT_EQ(t->data()[t->length()], '\0');
}

TEST_F(ScriptFileCache, ScriptNamesAreResolvedToNativePaths) {
    fs::create_directory(dir_ + "/Scripts");
    Write("Scripts/Main.KVS", "y = 2");
    // The drive letter, backslashes and differing case must all map onto the file written as
    // Scripts/Main.KVS in the native tree.
    std::string windowsName = "C:" + dir_ + "\\scripts\\main.kvs";
    EXPECT_EQ(Text(cache_.Load(windowsName, false, true)), "y = 2");
}

// Four threads each load 200 times over four files, alternating the stamp check, while thread 0
// empties the cache every tenth pass. Any missing or mismatched text counts as wrong.
TEST_F(ScriptFileCache, ConcurrentLoadsAndEmptying) {
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        // File i holds 100+i copies of letter 'a'+i, so each file differs in both length and
        // content.
        paths.push_back(Write("f" + std::to_string(i) + ".kvs", std::string(100 + i, 'a' + i)));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 200; ++n) {
                // The offset t makes the threads hit different files at the same moment.
                int i = (t + n) % 4;
                std::optional<ScriptFileText> text = cache_.Load(paths[i], false, n % 2 == 0);
                if (!text || Text(text) != std::string(100 + i, 'a' + i)) ++wrong;
                if (t == 0 && n % 10 == 0) cache_.Empty();
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
