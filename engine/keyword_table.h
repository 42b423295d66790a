// The keyword table: every statement keyword of the script language (the 24 language
// keywords, then the 259 built-ins) with the kind of operation it compiles to, its group and
// its exact argument count, and the lookup of a statement's leading keyword.
//
// The table is constant data, complete at compile time; the statement compiler dispatches on
// a record's index and attaches the operation factories of the built-ins by that index.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace engine {

struct TagKeyword {
    char name[28];   // as written, with its "(" ("Play(") or ";" ("break;"); zero-terminated
    int kind;        // a character code, see KeywordKind
    int group;       // see KeywordGroup
    int argc;        // exact number of arguments; -1 for a keyword without an argument list
    int nameLength;  // strlen(name)
    short index;     // position in the table

    constexpr std::string_view Name() const { return {name, static_cast<size_t>(nameLength)}; }
};

// Operation kinds of the keyword records.
namespace KeywordKind {
inline constexpr int kIntResult = 'g';    // built-in whose integer result is the statement's value
inline constexpr int kValueResult = 'v';  // built-in producing a value of any type
inline constexpr int kCall = 'R';         // Eval( (and user function calls)
inline constexpr int kElseIf = 'E';
inline constexpr int kIf = 'i';
inline constexpr int kElse = 'e';
inline constexpr int kOpenBlock = '{';
inline constexpr int kCloseBlock = '}';
inline constexpr int kLoop = 'w';  // while( and for(
inline constexpr int kSwitch = 's';
inline constexpr int kCase = 'c';
inline constexpr int kDefault = 'd';
inline constexpr int kBreak = 'b';
inline constexpr int kContinue = 'o';
inline constexpr int kClose = 'x';
inline constexpr int kFunction = 'f';
inline constexpr int kReturn = 'r';
inline constexpr int kConst = 'n';
inline constexpr int kAssign = '=';  // assignments compiled into calculations (no record has it)
}  // namespace KeywordKind

enum KeywordGroup : int {
    kGroupLanguage = 0,
    kGroupLineSettings = 1,
    kGroupStringsAndTime = 2,
    kGroupDatabase = 3,
    kGroupTelephonyAndMedia = 4,
    kGroupNetwork = 5,
    kGroupSoundCardAndDisplay = 6,
    kGroupFilesAndSystem = 7,
    kGroupMessagesAndAcd = 8,
    kGroupSharedMemory = 9,
    kGroupCallRecords = 10,  // this system's own: the call record's fields
};

// Indices of the language keywords, in table order; the built-ins follow from
// kFirstBuiltinKeyword on.
enum LanguageKeyword : short {
    kKwElseIf,
    kKwIf,
    kKwElse,
    kKwOpenBlock,
    kKwCloseBlock,
    kKwWhile,
    kKwSwitch,
    kKwCase,
    kKwDefault,
    kKwBreak,
    kKwContinue,
    kKwClose,
    kKwFunction,
    kKwReturn,
    kKwInclude,
    kKwFor,
    kKwConst,
    kKwIsSysQuit,
    kKwExit,
    kKwOnDisconn,
    kKwOnSysQuit,
    kKwAssert,
    kKwStartTimer,
    kKwStopTimer,
    kFirstBuiltinKeyword,
};

inline constexpr size_t kKeywordCount = 283;

// All records, in table order (record i has index i).
std::span<const TagKeyword> KeywordTable();

// The record whose name equals `name` exactly (same length and bytes), or null.
const TagKeyword* FindKeywordByName(std::string_view name);

// The built-in whose name is nearest to `name` (written without its "(", compared without
// regard to case): at most one edit per three letters away (one for short names), the
// nearest first, the earlier in the table on a tie. Null when none is that near. For the
// compiler's "did you mean" note on an unknown name.
const TagKeyword* NearestBuiltinName(std::string_view name);

// A statement's leading keyword and where the text after it starts.
struct KeywordMatch {
    const TagKeyword* keyword = nullptr;  // null when the statement starts with no keyword
    size_t end = 0;                       // position in the statement just after the keyword
};

// Finds the keyword a statement starts with. Leading blanks and tabs are skipped. The leading
// word is letters, digits and "_" (a "#" may be its first character); a "(" or ";" after it,
// blanks allowed between, is appended and ends the keyword; "else" followed by "if" and "("
// composes "else if("; "const" and "function" are keywords only when a blank follows them;
// "{" and "}" are keywords by themselves. The composed text must equal a record's name
// exactly, so "Play (x)" finds "Play(" while "Play x" and "play(x)" find nothing.
KeywordMatch FindStatementKeyword(std::string_view statement);

}  // namespace engine
