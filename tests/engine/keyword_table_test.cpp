/*
 * Checks the keyword table's layout and its lookups. Every record's index must equal its position,
 * its stored length must match its name, and each name must be unique and found by name. The
 * language keywords must come first in a fixed order, and the groups, kinds and argument counts
 * are pinned. FindStatementKeyword must report where a keyword ends in a statement, and
 * NearestBuiltinName must suggest only names close to the one written.
 */
#include "engine/keyword_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

using engine::FindKeywordByName;
using engine::FindStatementKeyword;
using engine::KeywordTable;
using engine::TagKeyword;

TEST(KeywordTable, RecordsAreNumberedAndNamed) {
    // FindKeywordByName must return the address of the record inside this table, not an equal
    // copy. The check at the end of the loop depends on that.
    auto table = KeywordTable();
    // The total must equal the sum of the per-group counts in GroupsKindsAndArgumentCounts:
    // 24+22+33+9+97+20+5+36+27+9+1 = 283. Adding or removing a record means changing both tests.
    ASSERT_EQ(table.size(), 283u);
    std::set<std::string> names;
    for (size_t i = 0; i < table.size(); ++i) {
        const TagKeyword& k = table[i];
        EXPECT_EQ(k.index, static_cast<short>(i));
        EXPECT_EQ(static_cast<size_t>(k.nameLength), std::strlen(k.name)) << k.name;
        EXPECT_TRUE(names.insert(k.name).second) << "duplicate " << k.name;
        EXPECT_EQ(FindKeywordByName(k.name), &k) << k.name;
        // Every record from kFirstBuiltinKeyword onward is a call form ending in '(', and none of
        // them may be in the language group.
        if (i >= engine::kFirstBuiltinKeyword) {
            EXPECT_EQ(k.Name().back(), '(') << k.name;
            EXPECT_NE(k.group, engine::kGroupLanguage) << k.name;
        }
    }
}

TEST(KeywordTable, LanguageKeywordsComeFirstInOrder) {
    struct Row {
        const char* name;
        int kind;
        int argc;
    } rows[] = {
        {"else if(", 'E', 1},  {"if(", 'i', 1},         {"else", 'e', -1},
        {"{", '{', -1},        {"}", '}', -1},          {"while(", 'w', 1},
        {"switch(", 's', 1},   {"case(", 'c', 1},       {"default(", 'd', 0},
        {"break;", 'b', -1},   {"continue;", 'o', -1},  {"Close(", 'x', 0},
        {"function", 'f', -1}, {"return(", 'r', 1},     {"#include", 'g', -1},
        {"for(", 'w', 3},      {"const", 'n', -1},      {"IsSysQuit(", 'g', 1},
        {"Exit(", 'g', 1},     {"OnDisconn(", 'g', 0},  {"OnSysQuit(", 'g', 0},
        {"Assert(", 'g', 1},   {"StartTimer(", 'g', 2}, {"StopTimer(", 'g', 1},
    };
    auto table = KeywordTable();
    // There are 24 rows, the same count expected for group 0 below. So this loop covers the whole
    // leading block of records.
    ASSERT_EQ(std::size(rows), 24u);
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_STREQ(table[i].name, rows[i].name) << i;
        EXPECT_EQ(table[i].kind, rows[i].kind) << rows[i].name;
        EXPECT_EQ(table[i].argc, rows[i].argc) << rows[i].name;
        EXPECT_EQ(table[i].group, engine::kGroupLanguage) << rows[i].name;
    }
    // The named indexes must keep pointing at these records, so reordering the leading block also
    // changes kKwStopTimer and kKwInclude.
    EXPECT_STREQ(table[engine::kKwStopTimer].name, "StopTimer(");
    EXPECT_STREQ(table[engine::kKwInclude].name, "#include");
}

TEST(KeywordTable, GroupsKindsAndArgumentCounts) {
    std::map<int, int> perGroup;
    std::set<std::string> valueKinds, callKinds;
    for (const TagKeyword& k : KeywordTable()) {
        ++perGroup[k.group];
        if (k.kind == 'v') valueKinds.insert(k.name);
        if (k.kind == 'R') callKinds.insert(k.name);
        // Only 'v' and 'R' may break the rule that every built-in keyword has kind 'g'.
        if (k.index >= engine::kFirstBuiltinKeyword && k.kind != 'v' && k.kind != 'R') {
            EXPECT_EQ(k.kind, 'g') << k.name;
        }
    }
    std::map<int, int> expected = {{0, 24}, {1, 22}, {2, 33}, {3, 9},  {4, 97},
                                   {5, 20}, {6, 5},  {7, 36}, {8, 27}, {9, 9},
                                   {10, 1}};
    EXPECT_EQ(perGroup, expected);
    EXPECT_EQ(valueKinds,
              (std::set<std::string>{"Float(", "Str(", "Substr(", "Chr(", "ImMsgGetField(",
                                     "SipProxyGetField(", "GetMsgFieldVal("}));
    EXPECT_EQ(callKinds, std::set<std::string>{"Eval("});

    struct Sample {
        const char* name;
        int group;
        int argc;
    } samples[] = {
        {"SelectLan(", 1, 1},      {"SetTones(", 4, 10},       {"RecvMsgFor2Field(", 8, 12},
        {"Time(", 2, 0},           {"DbOpen(", 3, 6},          {"SipProxyGetField(", 8, 3},
        {"SetMaxTalkTime(", 7, 1}, {"InterLineServer(", 9, 1}, {"PcSetKeys(", 6, 2},
        {"UdpTest(", 5, 1},        {"SetCallField(", 10, 2},
    };
    for (const Sample& s : samples) {
        const TagKeyword* k = FindKeywordByName(s.name);
        ASSERT_NE(k, nullptr) << s.name;
        EXPECT_EQ(k->group, s.group) << s.name;
        EXPECT_EQ(k->argc, s.argc) << s.name;
    }
    // SelectLan( opens the built-in block and SetCallField( closes the table. Together with the
    // per-group counts, this fixes where the built-in block starts and ends.
    EXPECT_STREQ(KeywordTable()[engine::kFirstBuiltinKeyword].name, "SelectLan(");
    EXPECT_STREQ(KeywordTable().back().name, "SetCallField(");
}

// end counts from the start of the text to just past the keyword, including spaces before its '('.
// For example, "Play (x)" gives 4 + 1 + 1 = 6, "  Play(x)" gives 2 + 5 = 7, and "else  if(a)"
// gives 4 + 2 + 3 = 9. Matching is case-sensitive and needs the whole word, so "PlayX(x)" and
// "play(x)" find nothing. "else iffy(a)" falls back to plain "else" with end 4. Bare words such as
// const and function must be followed by a separator.
TEST(KeywordTable, StatementKeywordLookup) {
    struct Case {
        std::string text;
        const char* keyword;  // null: no keyword
        size_t end;
    } cases[] = {
        {"Play(x)", "Play(", 5},
        {"Play (x)", "Play(", 6},
        {"Play\t(x);", "Play(", 6},
        {"  Play(x)", "Play(", 7},
        {"Play", nullptr, 0},
        {"Play x", nullptr, 0},
        {"play(x)", nullptr, 0},
        {"PlayX(x)", nullptr, 0},
        {"if(a)", "if(", 3},
        {"if (a)", "if(", 4},
        {"else if (a > 1)", "else if(", 9},
        {"else  if(a)", "else if(", 9},
        {"elseif(a)", nullptr, 0},
        {"else", "else", 4},
        {"else iffy(a)", "else", 4},
        {"else if a", "else", 4},
        {"else(a)", nullptr, 0},
        {"{", "{", 1},
        {"}", "}", 1},
        {"{ x = 1", "{", 1},
        {"break;", "break;", 6},
        {"break", nullptr, 0},
        {"continue;", "continue;", 9},
        {"return(x)", "return(", 7},
        {"return x", nullptr, 0},
        {"#include \"a.kvs\"", "#include", 8},
        {"#include<a.kvs>", "#include", 8},
        {"include \"a.kvs\"", nullptr, 0},
        {"const N = 5", "const", 5},
        {"const\tN = 5", "const", 5},
        {"const", nullptr, 0},
        {"constN = 5", nullptr, 0},
        {"function f(a, b)", "function", 8},
        {"function(a)", nullptr, 0},
        {"default()", "default(", 8},
        {"for (i = 0; i < 3; i++)", "for(", 5},
        {"x = Play(1)", nullptr, 0},
        {"", nullptr, 0},
        {"   ", nullptr, 0},
        {"(x)", nullptr, 0},
        {std::string(40, 'A') + "(x)", nullptr, 0},
        {"\xB2\xA5(x)", nullptr, 0},
    };
    for (const Case& c : cases) {
        engine::KeywordMatch m = FindStatementKeyword(c.text);
        if (c.keyword == nullptr) {
            // gtest streams this message only when the expectation fails, which means m.keyword is
            // non-null. That makes the dereference in the message valid.
            EXPECT_EQ(m.keyword, nullptr) << c.text << " found " << m.keyword->name;
            continue;
        }
        ASSERT_NE(m.keyword, nullptr) << c.text;
        EXPECT_STREQ(m.keyword->name, c.keyword) << c.text;
        EXPECT_EQ(m.end, c.end) << c.text;
    }
}

}  // namespace

// Slips are a missing letter, wrong case, two swapped letters or one extra letter. Suggestions
// carry the trailing '('. Distant names, empty input and language keywords such as "if" give no
// suggestion.
TEST(KeywordTable, NearestBuiltinNameSuggestsSlipsOnly) {
    struct Case {
        const char* written;
        const char* suggested;  // null: no suggestion
    };
    const Case cases[] = {
        {"PlayNumbr", "PlayNumber("},  // a letter left out
        {"play", "Play("},             // case
        {"GetKyes", "GetKeys("},       // two letters swapped
        {"Waitring(", "WaitRing("},
        {"Hangpu", "Hangup("},
        {"Sleeep", "Sleep("},
        {"Xyz", nullptr},              // nothing near
        {"PlayFooBar", nullptr},       // too far from Play
        {"", nullptr},
        {"if", nullptr},               // language keywords are not suggested
    };
    for (const Case& c : cases) {
        const engine::TagKeyword* nearest = engine::NearestBuiltinName(c.written);
        if (c.suggested == nullptr) {
            // As in the lookup test, Name() runs only when nearest is unexpectedly non-null.
            EXPECT_EQ(nearest, nullptr) << c.written << " gave " << nearest->Name();
        } else {
            ASSERT_NE(nearest, nullptr) << c.written;
            EXPECT_EQ(nearest->Name(), c.suggested) << c.written;
        }
    }
}
