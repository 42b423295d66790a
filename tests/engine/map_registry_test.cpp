// Script maps: elements, key kinds, position order, reference counting,
// set operations, erase, text form, handles.
#include "engine/map_registry.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/tag_var.h"

namespace {

using engine::TagMapKey;
using engine::TagMapObject;
using engine::TagVar;

// Every test shares this one process-wide registry, so handles and live counts carry over between
// tests; MapTest only checks that each test leaves the live count as it found it.
TagMapObject& Registry() {
    return TagMapObject::Instance();
}

// These helpers build key and value cells of one kind each, so a test can tell integer 1, float
// 1.0 and text "1" apart as keys.
TagVar Int(int32_t v) {
    TagVar c;
    c.SetInt(v);
    return c;
}
TagVar Flt(double v) {
    TagVar c;
    c.SetFloat(v);
    return c;
}
TagVar Str(const char* s) {
    TagVar c;
    c.SetText(s);
    return c;
}

// The reference count of a live map, read without changing it.
int RefCount(int handle) {
    // Acquire returns the count after adding one and Release takes that one back, so a map held by
    // a single cell gives Acquire 2 and this returns 1.
    int count = Registry().Acquire(handle);
    Registry().Release(handle);
    return count - 1;
}

bool Alive(int handle) {
    // The tests below treat a negative size as the sign that the handle no longer names a map,
    // which is how they detect that a map was freed.
    return Registry().Size(handle) >= 0;
}

// Runs work on a thread with a line thread's 512 KiB stack.
void RunOnLineStack(const std::function<void()>& work) {
    // The std::function is passed to the thread through the void* argument, and the join below
    // keeps the reference valid until the thread has finished.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create needs.
    auto entry = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Every test leaves no map behind.
class MapTest : public ::testing::Test {
  protected:
    // Because TearDown compares against this count, every test must SetNull each map-holding cell
    // it made, including ones it erased by hand.
    void SetUp() override { liveAtStart_ = Registry().LiveCount(); }
    void TearDown() override { EXPECT_EQ(Registry().LiveCount(), liveAtStart_); }
    size_t liveAtStart_ = 0;
};

TEST_F(MapTest, WritingAnElementMakesTheCellAMap) {
    TagVar a = Int(5);
    // Element on a cell that is not a map discards its old value (5), turns it into a new map and
    // creates key 1.
    a.Element(Int(1)).SetInt(10);
    EXPECT_EQ(a.Type(), engine::kTypeMap);
    EXPECT_EQ(a.Length(), 1);
    EXPECT_EQ(a.ElementForRead(Int(1)).ToInt(), 10);
    EXPECT_EQ(RefCount(a.MapHandle()), 1);
    // A map cell's integer and float value is its handle number.
    EXPECT_EQ(a.ToInt(), a.MapHandle());
    EXPECT_EQ(a.ToFloat(), a.MapHandle());

    // The cell itself as key is read before it turns into a map.
    TagVar b = Int(5);
    // The key is copied while b still holds integer 5, so the element lands under key 5 and not
    // under the new map.
    b.Element(b).SetText("five");
    EXPECT_EQ(b.ElementForRead(Int(5)).ToText(), "five");

    // Clearing both cells frees both maps, which keeps the TearDown count balanced.
    a.SetNull();
    b.SetInt(0);
}

TEST_F(MapTest, KeyKindsAreSeparate) {
    TagVar other;
    // Writing an element turns other into a map, so it can be used below as a map-kind key.
    other.Element(Int(0)).SetInt(0);
    TagVar function;
    function.DefineFunction("", nullptr, nullptr, false);
    TagVar zeroed;
    zeroed.SetBytes("1\0z", 3);  // a string key is its text up to the first zero

    TagVar m;
    m.Element(Int(1)).SetText("int");
    m.Element(Flt(1.0)).SetText("float");
    m.Element(Str("1")).SetText("string");
    m.Element(other).SetText("map");
    m.Element(TagVar()).SetText("null");  // NULL and function keys are integer 0
    EXPECT_EQ(m.ElementForRead(function).ToText(), "null");
    EXPECT_EQ(m.ElementForRead(Int(0)).ToText(), "null");
    EXPECT_EQ(m.ElementForRead(zeroed).ToText(), "string");
    // The five keys are integer 1, float 1.0, string "1", the map and integer 0; the function and
    // zero-byte keys above landed on existing ones.
    EXPECT_EQ(m.Length(), 5);
    EXPECT_EQ(m.ElementForRead(Int(1)).ToText(), "int");
    EXPECT_EQ(m.ElementForRead(Flt(1.0)).ToText(), "float");
    EXPECT_EQ(m.ElementForRead(Str("1")).ToText(), "string");
    EXPECT_EQ(m.ElementForRead(other).ToText(), "map");
    EXPECT_EQ(RefCount(other.MapHandle()), 1);  // a map key holds no reference

    // Every NaN is one key.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    m.Element(Flt(nan)).SetInt(1);
    // Both NaN signs count as one key, so this write overwrites the first: the length grows by
    // one, to 6, and the value read back is 2.
    m.Element(Flt(-nan)).SetInt(2);
    EXPECT_EQ(m.Length(), 6);
    EXPECT_EQ(m.ElementForRead(Flt(nan)).ToInt(), 2);
    m.SetNull();
    other.SetNull();
}

TEST_F(MapTest, ReadingDoesNotCreate) {
    TagVar m;
    m.Element(Int(1)).SetInt(1);
    // A missing key yields the shared NullCell, so callers must not write through this reference.
    const TagVar& missing = m.ElementForRead(Int(7));
    EXPECT_EQ(&missing, &TagMapObject::NullCell());
    EXPECT_EQ(m.Length(), 1);
    // At the registry level the same miss is a null pointer instead of the shared cell.
    EXPECT_EQ(Registry().ElementForRead(m.MapHandle(), Int(7)), nullptr);
    // Element creates the key even if nothing is assigned, so the length becomes 2.
    m.Element(Int(7));
    EXPECT_EQ(m.Length(), 2);

    TagVar plain = Int(3);
    // Reading from a cell that is not a map also gives the NullCell and leaves the cell's type
    // unchanged.
    EXPECT_EQ(&plain.ElementForRead(Int(0)), &TagMapObject::NullCell());
    EXPECT_EQ(plain.Type(), engine::kTypeInt);
    m.SetNull();
}

TEST_F(MapTest, PositionOrder) {
    TagVar inner;
    inner.Element(Int(0)).SetText("in");
    const double nan = std::numeric_limits<double>::quiet_NaN();

    TagVar m;
    m.Element(Int(2)).SetText("v2");
    m.Element(Str("b")).SetText("vb");
    m.Element(Flt(1.5)).SetText("v1.5");
    m.Element(Str("a")).SetText("va");
    m.Element(Int(1)).SetText("v1");
    m.Element(Flt(nan)).SetText("vnan");
    m.Element(Flt(-1e9)).SetText("vneg");
    m.Element(Str("\xB0\xA1")).SetText("vgbk");  // high bytes sort after ASCII
    // The map serves as both key and value; only the value takes a reference, so inner's count is
    // 2 after this.
    m.Element(inner).Assign(inner);

    struct Expected {
        int kind;
        int32_t intKey;
        const char* stringKey;
        double floatKey;
        const char* value;
    } expected[] = {
        {engine::kTypeInt, 1, "", 0, "v1"},
        {engine::kTypeInt, 2, "", 0, "v2"},
        {engine::kTypeString, 0, "a", 0, "va"},
        {engine::kTypeString, 0, "b", 0, "vb"},
        {engine::kTypeString, 0, "\xB0\xA1", 0, "vgbk"},
        {engine::kTypeFloat, 0, "", -1e9, "vneg"},
        {engine::kTypeFloat, 0, "", 1.5, "v1.5"},
        {engine::kTypeFloat, 0, "", nan, "vnan"},
        {engine::kTypeMap, inner.MapHandle(), "", 0, nullptr},
    };
    const int count = static_cast<int>(std::size(expected));

    std::vector<TagMapKey> keys;
    // KeyList fills keys in position order and returns how many there are, 9 here.
    ASSERT_EQ(Registry().KeyList(m.MapHandle(), keys), count);
    TagVar key;
    // value starts as 99 so each EntryAt visibly replaces it.
    TagVar value = Int(99);
    for (int i = 0; i < count; ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(keys[i].kind, e.kind);
        EXPECT_EQ(keys[i].intKey, e.intKey);
        EXPECT_EQ(keys[i].stringKey, e.stringKey);
        // NaN never equals itself, so the NaN row checks only the kind and the NaN-ness below.
        if (!std::isnan(e.floatKey)) {
            EXPECT_EQ(keys[i].floatKey, e.floatKey);
        }

        // EntryAt returns the position it read on success.
        ASSERT_EQ(Registry().EntryAt(m.MapHandle(), i, key, value), i);
        switch (e.kind) {
            case engine::kTypeString:
                EXPECT_EQ(key.Type(), engine::kTypeString);
                EXPECT_EQ(key.ToText(), e.stringKey);
                break;
            case engine::kTypeFloat:
                EXPECT_EQ(key.Type(), engine::kTypeFloat);
                EXPECT_EQ(std::isnan(key.ToFloat()), std::isnan(e.floatKey));
                break;
            default:  // integer keys and map keys come back as integers
                EXPECT_EQ(key.Type(), engine::kTypeInt);
                EXPECT_EQ(key.ToInt(), e.intKey);
                break;
        }
        if (e.value != nullptr) {
            EXPECT_EQ(value.ToText(), e.value);
        }
    }
    // The last value was a map: EntryAt assigned it, with its reference.
    EXPECT_EQ(value.MapHandle(), inner.MapHandle());
    // The three holders are inner itself, m's element and value.
    EXPECT_EQ(RefCount(inner.MapHandle()), 3);

    // Positions outside 0..count-1 give -2, and an unknown handle gives -1.
    EXPECT_EQ(Registry().EntryAt(m.MapHandle(), count, key, value), -2);
    EXPECT_EQ(Registry().EntryAt(m.MapHandle(), -1, key, value), -2);
    EXPECT_EQ(Registry().KeyList(-5, keys), -1);
    EXPECT_EQ(Registry().EntryAt(-5, 0, key, value), -1);

    value.SetNull();
    m.SetNull();
    // Once value and m let go, only inner holds the map.
    EXPECT_EQ(RefCount(inner.MapHandle()), 1);
    inner.SetNull();
}

TEST_F(MapTest, SharedByReferenceAndFreedWithTheLastHolder) {
    TagVar a;
    TagVar b;
    a.Element(Int(1)).SetText("x");
    const int handle = a.MapHandle();
    // Assign shares the map rather than copying it, so a write through b is seen through a.
    b.Assign(a);
    b.Element(Int(2)).SetText("y");
    EXPECT_EQ(a.ElementForRead(Int(2)).ToText(), "y");
    EXPECT_TRUE(engine::VarEqual(a, b));
    EXPECT_EQ(RefCount(handle), 2);

    // Self-assignment and assigning the same map do not take an extra reference.
    b.Assign(b);
    a.Assign(b);  // same map: the count stays
    EXPECT_EQ(RefCount(handle), 2);

    a.SetInt(0);
    EXPECT_TRUE(Alive(handle));
    EXPECT_EQ(b.ElementForRead(Int(1)).ToText(), "x");
    // The last holder letting go frees the map.
    b.SetInt(0);
    EXPECT_FALSE(Alive(handle));
}

TEST_F(MapTest, EveryWriteLetsGoOfTheMap) {
    using Write = std::function<void(TagVar&)>;
    // Each write replaces the cell's value, so the cell must release its only reference to the map
    // it held.
    const Write writes[] = {
        [](TagVar& c) { c.SetText("t"); },
        [](TagVar& c) { c.SetBytes("a\0b", 3); },
        [](TagVar& c) { c.SetInt(1); },
        [](TagVar& c) { c.SetFloat(1.5); },
        [](TagVar& c) { c.SetNull(); },
        [](TagVar& c) { c.Assign(Int(4)); },
        [](TagVar& c) {
            // Assigning a different map also releases the old one; both cells are then cleared so
            // the new map is freed too.
            TagVar other;
            other.Element(Int(0));
            c.Assign(other);
            other.SetNull();
            c.SetNull();
        },
    };
    for (const Write& write : writes) {
        // A fresh cell each pass is the sole holder, so the map dies as soon as the write runs.
        TagVar cell;
        cell.Element(Int(1)).SetInt(1);
        const int handle = cell.MapHandle();
        write(cell);
        EXPECT_FALSE(Alive(handle));
    }
}

TEST_F(MapTest, ReplacingAMapWithItsOwnElement) {
    // The old map owns the source of the write: it must be read before the
    // map goes.
    TagVar a;
    a.Element(Int(1)).SetText("a text long enough for the heap buffer");
    // The source is an element inside a's own map, so the text must be copied before a releases
    // that map.
    a.Assign(a.ElementForRead(Int(1)));
    EXPECT_EQ(a.ToText(), "a text long enough for the heap buffer");

    TagVar b;
    b.Element(Int(1)).SetText("another text long enough for the heap");
    // Text() points into the element's storage, which is freed along with the map.
    b.SetText(b.ElementForRead(Int(1)).Text());
    EXPECT_EQ(b.ToText(), "another text long enough for the heap");

    // EntryAt into the only holder of the map it reads.
    TagVar c;
    c.Element(Str("k")).SetText("v");
    TagVar key;
    // c is both the only holder of the map being read and the value target, so key "k" and value
    // "v" must be copied out before c lets go.
    EXPECT_EQ(Registry().EntryAt(c.MapHandle(), 0, key, c), 0);
    EXPECT_EQ(c.ToText(), "v");
    EXPECT_EQ(key.ToText(), "k");
}

TEST_F(MapTest, NestedMapsAreReleasedWithTheirHolder) {
    TagVar outer;
    TagVar inner;
    inner.Element(Int(1)).SetInt(1);
    // The outer element takes a reference, so clearing inner below leaves the map alive.
    outer.Element(Str("in")).Assign(inner);
    const int innerHandle = inner.MapHandle();
    inner.SetNull();
    EXPECT_TRUE(Alive(innerHandle));
    outer.SetNull();
    EXPECT_FALSE(Alive(innerHandle));

    // A chain (20000 deep) far deeper than a line thread's stack could recurse through.
    RunOnLineStack([] {
        TagVar chain;
        for (int i = 0; i < 20000; ++i) {
            TagVar next;
            // Each pass wraps the chain in a new map under key 0: chain takes the new map and next
            // drops its own reference.
            next.Element(Int(0)).Assign(chain);
            chain.Assign(next);
            next.SetNull();
        }
        // Each level prints "{\r\n0:" plus "\r\n}", which is 8 bytes, and the innermost value is
        // the starting NULL, 4 bytes: 20000 × 8 + 4.
        EXPECT_EQ(Registry().TextForm(chain.MapHandle()).size(), 20000u * 8 + 4);
        chain.SetNull();
    });
}

TEST_F(MapTest, MapComparisons) {
    TagVar a;
    TagVar b;
    a.Element(Int(1));
    a.Element(Int(2));
    b.Element(Int(1));
    EXPECT_FALSE(engine::VarEqual(a, b));   // by identity, not content
    EXPECT_TRUE(engine::VarGreater(a, b));  // by element count
    EXPECT_TRUE(engine::VarLess(b, a));
    // A map equals the integer of its own handle.
    EXPECT_TRUE(engine::VarEqual(a, Int(a.MapHandle())));
    EXPECT_EQ(a.Length(), 2);
    a.SetNull();
    b.SetNull();
}

TEST_F(MapTest, SetOperations) {
    // a = {1: "x", 2: NULL}, b = {2: "y", 3: "z"}
    TagVar a;
    TagVar b;
    a.Element(Int(1)).SetText("x");
    a.Element(Int(2));
    b.Element(Int(2)).SetText("y");
    b.Element(Int(3)).SetText("z");

    struct Case {
        int handle;
        const char* text;
    } cases[] = {
        {Registry().Union(a.MapHandle(), b.MapHandle()),
         "{\r\n1:\"x\",\r\n2:\"y\",\r\n3:\"z\"\r\n}"},
        {Registry().Difference(a.MapHandle(), b.MapHandle()), "{\r\n1:\"x\"\r\n}"},
        {Registry().Intersection(a.MapHandle(), b.MapHandle()), "{\r\n2:\"y\"\r\n}"},
        {Registry().Union(b.MapHandle(), a.MapHandle()),
         "{\r\n1:\"x\",\r\n2:\"y\",\r\n3:\"z\"\r\n}"},
        {Registry().Intersection(b.MapHandle(), a.MapHandle()), "{\r\n2:NULL\r\n}"},
        {Registry().Clone(a.MapHandle()), "{\r\n1:\"x\",\r\n2:NULL\r\n}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Registry().TextForm(c.handle), c.text);
        EXPECT_NE(c.handle, a.MapHandle());
        EXPECT_EQ(Registry().Acquire(c.handle), 1);  // new maps start with no reference
        TagVar holder;
        // SetMap takes a reference, so after the Release below the map lives on until holder is
        // cleared.
        holder.SetMap(c.handle);
        EXPECT_EQ(Registry().Release(c.handle), 0);
        EXPECT_TRUE(Alive(c.handle));
        holder.SetNull();
        EXPECT_FALSE(Alive(c.handle));
    }

    // An unknown first handle gives -1; for Difference and Intersection, an unknown second handle
    // gives -2.
    EXPECT_EQ(Registry().Clone(-5), -1);
    EXPECT_EQ(Registry().Union(-5, b.MapHandle()), -1);
    EXPECT_EQ(Registry().Difference(-5, b.MapHandle()), -1);
    EXPECT_EQ(Registry().Difference(a.MapHandle(), -5), -2);
    EXPECT_EQ(Registry().Intersection(-5, b.MapHandle()), -1);
    EXPECT_EQ(Registry().Intersection(a.MapHandle(), -5), -2);

    // Nested maps are shared by the copy, not copied.
    TagVar nested;
    // This makes a[5] a nested map, and the clone shares it by reference.
    a.Element(Int(5)).Element(Int(0)).SetInt(1);
    nested.SetMap(Registry().Clone(a.MapHandle()));
    nested.Element(Int(5)).Element(Int(0)).SetInt(2);
    EXPECT_EQ(a.ElementForRead(Int(5)).ElementForRead(Int(0)).ToInt(), 2);
    nested.SetNull();
    a.SetNull();
    b.SetNull();
}

TEST_F(MapTest, Erase) {
    TagVar m;
    TagVar inner;
    inner.Element(Int(0));
    m.Element(Str("k")).SetInt(1);
    m.Element(Flt(2.5)).Assign(inner);
    const int innerHandle = inner.MapHandle();
    inner.SetNull();

    // Erase returns 1 when it removes a key and 0 when the key is absent; integer 2 does not match
    // float 2.5.
    EXPECT_EQ(Registry().Erase(m.MapHandle(), Str("k")), 1);
    EXPECT_EQ(Registry().Erase(m.MapHandle(), Str("k")), 0);
    EXPECT_EQ(Registry().Erase(m.MapHandle(), Int(2)), 0);
    EXPECT_EQ(m.Length(), 1);
    // Erasing the element drops the last reference to inner's map, which is freed.
    EXPECT_EQ(Registry().Erase(m.MapHandle(), Flt(2.5)), 1);
    EXPECT_FALSE(Alive(innerHandle));
    EXPECT_EQ(m.Length(), 0);
    // An unknown handle erases nothing and gives 0.
    EXPECT_EQ(Registry().Erase(-5, Int(0)), 0);
    m.SetNull();
}

TEST_F(MapTest, TextForm) {
    TagVar empty;
    // Create returns a map with no references; SetMap gives it its holder.
    empty.SetMap(Registry().Create());
    EXPECT_EQ(empty.ToText(), "{\r\n\r\n}");

    TagVar key;
    key.Element(Int(0));
    TagVar m;
    m.Element(Int(1)).SetText("x");
    m.Element(Str("k")).SetFloat(2.5);
    m.Element(Flt(1.5));
    m.Element(key).SetInt(3);
    m.Element(Int(2)).Assign(empty);
    // Entries follow position order; float keys print with six decimals and a map key prints as
    // its handle number.
    const std::string expected =
        "{\r\n1:\"x\",\r\n2:{\r\n\r\n},\r\n\"k\":2.5,\r\n1.500000:NULL,\r\n" +
        std::to_string(key.MapHandle()) + ":3\r\n}";
    EXPECT_EQ(m.ToText(), expected);
    std::string appended = "pre";
    m.AppendText(appended, true);
    EXPECT_EQ(appended, "pre" + expected);
    // An unknown handle has an empty text form.
    EXPECT_EQ(Registry().TextForm(-5), "");

    // A map reached twice side by side prints twice; only a map already open
    // further out prints as "{...}".
    TagVar twice;
    twice.Element(Int(1)).Assign(empty);
    twice.Element(Int(2)).Assign(empty);
    EXPECT_EQ(twice.ToText(), "{\r\n1:{\r\n\r\n},\r\n2:{\r\n\r\n}\r\n}");

    TagVar self;
    // The element holds a reference to its own map, so the counts alone can never free it.
    self.Element(Int(1)).Assign(self);
    self.Element(Int(2)).SetInt(7);
    EXPECT_EQ(self.ToText(), "{\r\n1:{...},\r\n2:7\r\n}");
    TagVar a;
    TagVar b;
    b.Element(Int(0));
    a.Element(Int(1)).Assign(b);
    // a and b now hold each other, a two-map cycle.
    b.Element(Int(0)).Assign(a);
    EXPECT_EQ(a.ToText(), "{\r\n1:{\r\n0:{...}\r\n}\r\n}");

    // Cycles are never freed by the counts: break them by hand.
    Registry().Erase(self.MapHandle(), Int(1));
    Registry().Erase(b.MapHandle(), Int(0));
    for (TagVar* c : {&empty, &key, &m, &twice, &self, &a, &b})
        c->SetNull();
}

TEST_F(MapTest, HandlesSkipThoseInUse) {
    const int first = Registry().Create();
    // The next Create starts after first - 1, finds first in use and skips to first + 1.
    Registry().SetLastHandle(first - 1);
    const int second = Registry().Create();
    EXPECT_EQ(second, first + 1);

    // After the largest handle the counter wraps to the smallest free one.
    Registry().SetLastHandle(std::numeric_limits<int>::max() - 1);
    const int last = Registry().Create();
    EXPECT_EQ(last, std::numeric_limits<int>::max());
    // The smallest free handle from 1 upward is where the counter must land after wrapping.
    int expected = 1;
    while (Alive(expected))
        ++expected;
    const int wrapped = Registry().Create();
    EXPECT_EQ(wrapped, expected);

    // These maps were never held by a cell, so a single Release frees each one.
    for (int h : {first, second, last, wrapped})
        EXPECT_EQ(Registry().Release(h), 0);
    // Once freed, the handle is unknown to both Release and Acquire, which give -1.
    EXPECT_EQ(Registry().Release(first), -1);
    EXPECT_EQ(Registry().Acquire(first), -1);
}

}  // namespace
