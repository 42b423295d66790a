// The per-site element cache of calculations: a site run again after its
// element was erased, its map destroyed and its handle given to a new map, keys
// inserted around it, its key changed, its map changed by another thread; and
// the reference counts of maps stored through a cached site. The erase and
// handle cases run with a variable key and with a constant one.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/calculate.h"
#include "engine/map_element_cache.h"
#include "engine/map_registry.h"
#include "engine/tag_var.h"

namespace {

using engine::kOpAdd;
using engine::kOpCopy;
using engine::kOpElement;
using engine::kOpShiftRight;
using engine::kTypeNull;
using engine::TagCalculate;
using engine::TagMapObject;
using engine::TagVar;

TagMapObject& Registry() {
    return TagMapObject::Instance();
}

void SetKey(TagVar& cell, const std::string& key) {
    if (!key.empty() && key[0] == '#') {
        cell.SetInt(std::stoi(key.substr(1)));
    } else {
        cell.SetBytes(key.data(), key.size());
    }
}

int RefCount(int handle) {
    const int count = Registry().Acquire(handle);
    Registry().Release(handle);
    return count - 1;
}

// A map cell with one read site (out = map[key]) and one write site
// (map[key] = in), as a script's `out = map[key]` and `map[key] = in` compile.
class ElementCacheTest : public ::testing::Test {
  protected:
    void SetUp() override { baseline_ = Registry().LiveCount(); }
    void TearDown() override {
        key.SetReadOnly(false);
        for (TagVar* cell : {&map, &out, &in, &key, &other})
            cell->SetNull();
        EXPECT_EQ(Registry().LiveCount(), baseline_);
    }

    TagVar& Read() {
        read.Compute();
        return out;
    }
    void Write(int value) {
        in.SetInt(value);
        write.Compute();
    }
    // The key as a variable's cell, or as a constant's (read-only: the site
    // knows it by the cell alone).
    void UseKey(const std::string& k, bool constant) {
        key.SetReadOnly(false);
        SetKey(key, k);
        key.SetReadOnly(constant);
    }
    // The element as the registry's table has it, without any cache.
    const TagVar* InTable(const TagVar& k) { return Registry().ElementForRead(map.MapHandle(), k); }

    TagVar map, out, in, key, other;
    TagCalculate read{kOpElement, &map, &key, &out};
    TagCalculate write{kOpCopy, &in, nullptr, &map, &key};
    size_t baseline_ = 0;
};

TEST_F(ElementCacheTest, ErasedElementIsNotReadOrWrittenThroughTheCache) {
    for (const char* k : {"tries", "#7", "a-key-longer-than-sixteen-bytes", "=tries", "=#7"}) {
        SCOPED_TRACE(k);
        UseKey(k[0] == '=' ? k + 1 : k, k[0] == '=');
        Write(1);
        EXPECT_EQ(Read().ToInt(), 1);
        Write(2);  // hits
        EXPECT_EQ(Read().ToInt(), 2);

        EXPECT_EQ(Registry().Erase(map.MapHandle(), key), 1);
        EXPECT_EQ(Read().Type(), kTypeNull);
        Write(3);  // a new entry, not the erased cell
        ASSERT_NE(InTable(key), nullptr);
        EXPECT_EQ(InTable(key)->ToInt(), 3);
        EXPECT_EQ(Read().ToInt(), 3);

        // The same through a calculation: x = map >> key.
        TagCalculate erase{kOpShiftRight, &map, &key, &other};
        erase.Compute();
        EXPECT_EQ(InTable(key), nullptr);
        EXPECT_EQ(Read().Type(), kTypeNull);
        other.SetNull();
        map.SetNull();
    }
}

TEST_F(ElementCacheTest, DestroyedMapWhoseHandleIsGivenAgain) {
    for (int round = 0; round < 4; ++round) {
        const bool emptyFirst = (round & 1) != 0;
        SCOPED_TRACE(round);
        UseKey("menu", round >= 2);
        Write(5);
        EXPECT_EQ(Read().ToInt(), 5);
        const int handle = map.MapHandle();
        // Emptied by an erase before it goes, or destroyed with the entry in it.
        if (emptyFirst) Registry().Erase(handle, key);
        map.SetNull();
        ASSERT_EQ(Registry().Size(handle), -1);  // gone

        Registry().SetLastHandle(handle - 1);
        const int again = Registry().Create();
        ASSERT_EQ(again, handle);
        map.SetMap(again);
        EXPECT_EQ(Read().Type(), kTypeNull);
        Write(6);
        EXPECT_EQ(Registry().Size(handle), 1);
        ASSERT_NE(InTable(key), nullptr);
        EXPECT_EQ(InTable(key)->ToInt(), 6);
        map.SetNull();
    }
}

TEST_F(ElementCacheTest, InsertedKeysMoveNoCachedElement) {
    SetKey(key, "m");
    Write(1);
    EXPECT_EQ(Read().ToInt(), 1);
    // Keys on both sides of the cached one in every table, enough to rebalance the trees.
    for (int i = 0; i < 500; ++i) {
        TagVar k;
        k.SetInt(i);
        map.Element(k).SetInt(-i);
        const std::string before = "a" + std::to_string(i);
        const std::string after = "z" + std::to_string(i);
        k.SetText(before.c_str());
        map.Element(k).SetInt(i);
        k.SetText(after.c_str());
        map.Element(k).SetInt(i);
        Write(i);  // every write hits the cached cell, which stays the table's element
        ASSERT_EQ(InTable(key)->ToInt(), i);
    }
    EXPECT_EQ(Read().ToInt(), 499);
    EXPECT_EQ(Registry().Size(map.MapHandle()), 1501);
    // Position order: the integers, then the texts in byte order.
    TagVar k, v;
    ASSERT_EQ(Registry().EntryAt(map.MapHandle(), 500 + 500, k, v), 1000);
    EXPECT_EQ(k.ToText(), "m");
    EXPECT_EQ(v.ToInt(), 499);
}

TEST_F(ElementCacheTest, KeyChangesAtTheSameSite) {
    struct Case {
        const char* key;  // '#' for an integer key
        int expected;     // -1: no such element
    };
    map.Element(TagVar()).SetInt(0);  // NULL key: integer 0
    for (const char* k : {"a", "b", "#1", "1", "ab"}) {
        SetKey(key, k);
        Write(static_cast<int>(std::string(k).size()) + (k[0] == '#' ? 100 : 0));
    }
    const Case cases[] = {{"a", 1}, {"b", 1}, {"a", 1}, {"#1", 102}, {"1", 1}, {"ab", 2},
                          {"a", 1}, {"abc", -1}, {"", -1}, {"#2", -1}, {"#0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        SetKey(key, c.key);
        if (c.expected < 0) {
            EXPECT_EQ(Read().Type(), kTypeNull);
        } else {
            EXPECT_EQ(Read().ToInt(), c.expected);
        }
    }
    // A key holding a zero byte is its text up to the zero, as without the cache.
    SetKey(key, "ab");
    EXPECT_EQ(Read().ToInt(), 2);
    key.SetBytes("a\0b", 3);
    EXPECT_EQ(Read().ToInt(), 1);
    Write(9);
    SetKey(key, "a");
    EXPECT_EQ(Read().ToInt(), 9);
    // A float key is looked up every time (1.0 is not the integer key 1).
    key.SetFloat(1.0);
    EXPECT_EQ(Read().Type(), kTypeNull);
}

TEST_F(ElementCacheTest, IntegerResultIntoACachedElement) {
    // m[k] = a + b with m's own element as an operand.
    SetKey(key, "tries");
    Write(0);
    TagVar one;
    one.SetInt(1);
    TagCalculate increment{kOpAdd, &out, &one, &map, &key};
    for (int i = 0; i < 5; ++i) {
        Read();
        increment.Compute();
    }
    EXPECT_EQ(Read().ToInt(), 5);
    // dest not a map yet: the integer is computed before dest becomes one.
    TagVar plain;
    plain.SetInt(41);
    TagCalculate intoPlain{kOpAdd, &plain, &one, &plain, &key};
    intoPlain.Compute();
    ASSERT_EQ(plain.Type(), engine::kTypeMap);
    EXPECT_EQ(plain.ElementForRead(key).ToInt(), 42);
    plain.SetNull();
}

TEST_F(ElementCacheTest, ReferenceCountsOfMapsStoredThroughTheSite) {
    SetKey(key, "child");
    TagVar x, y;
    x.Element(key).SetInt(1);  // x and y hold maps of their own
    y.Element(key).SetInt(2);
    const int hx = x.MapHandle();
    const int hy = y.MapHandle();

    in.Assign(x);
    for (int i = 0; i < 3; ++i)
        write.Compute();  // map["child"] = in, the same map every time
    EXPECT_EQ(RefCount(hx), 3);  // x, in, the element
    in.Assign(y);
    write.Compute();
    EXPECT_EQ(RefCount(hx), 1);
    EXPECT_EQ(RefCount(hy), 3);
    EXPECT_EQ(Read().MapHandle(), hy);  // out holds it too
    EXPECT_EQ(RefCount(hy), 4);

    out.SetNull();
    in.SetNull();
    Registry().Erase(map.MapHandle(), key);
    EXPECT_EQ(RefCount(hy), 1);
    Write(7);
    in.Assign(y);
    write.Compute();
    map.SetNull();  // the map goes and releases the element's reference
    EXPECT_EQ(RefCount(hy), 2);
    in.SetNull();
    EXPECT_EQ(RefCount(hy), 1);
    x.SetNull();
    y.SetNull();
}

// Another line's thread changes a map this line's sites have cached; the join
// orders it before the next run of the sites, as a queue or the shared memory would.
TEST_F(ElementCacheTest, MapChangedByAnotherThread) {
    SetKey(key, "shared");
    Write(1);
    EXPECT_EQ(Read().ToInt(), 1);
    TagVar theirs;
    theirs.Assign(map);
    std::thread([&theirs] {
        TagVar k;
        k.SetText("shared");
        TagVar gone;
        TagCalculate erase{kOpShiftRight, &theirs, &k, &gone};
        erase.Compute();
        gone.SetNull();
        k.SetText("other");
        theirs.Element(k).SetInt(2);
        theirs.SetNull();
    }).join();
    EXPECT_EQ(Read().Type(), kTypeNull);
    Write(3);
    EXPECT_EQ(InTable(key)->ToInt(), 3);
    EXPECT_EQ(Registry().Size(map.MapHandle()), 2);
}

// Lines each working on their own map while others erase and destroy maps: every
// site keeps reading what it wrote (the epoch moves under them all the time).
// Keys and texts are compared with loads that may overlap: every length up
// to four 8-byte steps, equal and with one byte changed at each position.
TEST(SameBytes, EveryLengthAndEveryPosition) {
    const std::string a = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (size_t length = 0; length <= 33; ++length) {
        std::string b = a;
        EXPECT_TRUE(engine::SameBytes(a.data(), b.data(), length)) << length;
        for (size_t at = 0; at < length; ++at) {
            b = a;
            b[at] = '#';
            EXPECT_FALSE(engine::SameBytes(a.data(), b.data(), length)) << length << " " << at;
        }
        b = a;
        b[length] = '#';  // past the run: not compared
        EXPECT_TRUE(engine::SameBytes(a.data(), b.data(), length)) << length;
    }
}

TEST(ElementCacheThreads, LinesWithTheirOwnMaps) {
    const size_t baseline = Registry().LiveCount();
    constexpr int kThreads = 3;
    constexpr int kRounds = 20000;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            TagVar map, out, in, key, dropped;
            key.SetText("tries");
            TagCalculate read{kOpElement, &map, &key, &out};
            TagCalculate write{kOpCopy, &in, nullptr, &map, &key};
            TagCalculate erase{kOpShiftRight, &map, &key, &dropped};
            for (int i = 0; i < kRounds; ++i) {
                in.SetInt(i);
                write.Compute();
                read.Compute();
                if (out.ToInt() != i) ++failures[static_cast<size_t>(t)];
                if (i % 7 == t) {
                    erase.Compute();
                    dropped.SetNull();
                    read.Compute();
                    if (out.Type() != kTypeNull) ++failures[static_cast<size_t>(t)];
                }
                if (i % 101 == 0) map.SetNull();  // destroyed; the next write makes a new one
            }
            map.SetNull();
            out.SetNull();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << "thread " << t;
    EXPECT_EQ(Registry().LiveCount(), baseline);
}

}  // namespace
