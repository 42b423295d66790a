// Regular-expression built-ins: Ereg(, EregRepl( and EregSplit(. Each call
// compiles its pattern afresh; matching and its limits are in
// builtins/regex_match.h.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "builtins/builtin_oper.h"
#include "builtins/regex_match.h"

namespace builtins {
namespace {

using engine::TagVar;

// Writes text under an integer key of the map, overwriting any value already there.
void StoreText(TagVar& map, int32_t key, std::string_view text) {
    TagVar keyCell;
    keyCell.SetInt(key);
    map.Element(keyCell).SetBytes(text.data(), text.size());
}

// Ereg(text, start, pattern, groups)
class TagEreg : public BuiltinOper {
  public:
    TagEreg(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        // Returns 0 when either text argument is not text, start is negative, the pattern fails to
        // compile or nothing matches. Otherwise it returns the 1-based byte position of the match.
        // Example: text "abc", start 0, pattern "b" gives begin 1 and returns 2.
        if (!IsText(Arg(0)) || !IsText(Arg(2))) return 0;
        const int32_t start = Arg(1).ToInt();
        // Copied first: the groups map may hold the cells the texts came from.
        const std::string text(Arg(0).Bytes());
        Regex regex(Arg(2).Bytes());
        if (start < 0 || !regex.Match(text, static_cast<size_t>(start))) return 0;
        size_t begin = 0;
        size_t end = 0;
        regex.Group(0, begin, end);
        TagVar& groups = Arg(3);
        if (!groups.IsReadOnly()) {
            // Groups 0 to GroupCount are stored under their numbers. A group that did not take
            // part leaves its key untouched, so a value from an earlier call can remain there.
            for (uint32_t i = 0; i <= regex.GroupCount(); ++i) {
                size_t b = 0;
                size_t e = 0;
                if (regex.Group(i, b, e)) {
                    StoreText(groups, static_cast<int32_t>(i),
                              std::string_view(text).substr(b, e - b));
                }
            }
        }
        return static_cast<int>(begin) + 1;
    }
};

// EregRepl(text, pattern, replacement, count)
class TagEregRepl : public BuiltinOper {
  public:
    TagEregRepl(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        TagVar& var = Arg(0);
        if (!IsText(var) || !IsText(Arg(1))) return 0;
        Regex regex(Arg(1).Bytes());
        if (!regex.Valid()) return 0;
        const std::string subject(var.Bytes());
        const std::string replacement = TextOf(Arg(2));
        // A negative count replaces every match. A count of 0 replaces none: the subject is
        // written back unchanged and 1 is returned.
        const int32_t count = Arg(3).ToInt();
        std::string out;
        size_t copied = 0;  // end of the subject text already in out
        bool tooLong = false;
        ForEachMatch(regex, subject, count, [&] {
            size_t begin = 0;
            size_t end = 0;
            regex.Group(0, begin, end);
            // Clamping keeps a match that starts before text already copied (possible with \K)
            // from copying backwards.
            if (begin < copied) begin = copied;
            if (end < begin) end = begin;
            out.append(subject, copied, begin - copied);
            // The size check comes before the replacement, and AppendReplacement enforces the same
            // bound on its own growth.
            tooLong = out.size() > MaxProducedText() ||
                      !AppendReplacement(regex, subject, replacement, out, MaxProducedText());
            copied = end;
            return !tooLong;
        });
        // On refusal var is left unchanged, and RefuseTextTooLong's result is returned.
        if (tooLong) return RefuseTextTooLong("EregRepl(", out.size());
        out.append(subject, copied, std::string::npos);
        if (out.size() > MaxProducedText()) return RefuseTextTooLong("EregRepl(", out.size());
        var.SetBytes(out.data(), out.size());
        // Returns 1 whenever both arguments were text and the pattern compiled, even if nothing
        // matched.
        return 1;
    }
};

// EregSplit(text, pattern, pieces)
class TagEregSplit : public BuiltinOper {
  public:
    TagEregSplit(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        TagVar& pieces = Arg(2);
        if (!IsText(Arg(0)) || !IsText(Arg(1)) || pieces.IsReadOnly()) return 0;
        const std::string text(Arg(0).Bytes());
        Regex regex(Arg(1).Bytes());
        if (!regex.Valid()) return 0;
        std::vector<std::string_view> parts;
        size_t pieceStart = 0;
        // Each match closes the piece before it. Example: "a,b,,c" split on "," has matches at 1,
        // 3 and 4, giving "a", "b", "" and "c", and returns 4.
        ForEachMatch(regex, text, -1, [&] {
            size_t begin = 0;
            size_t end = 0;
            regex.Group(0, begin, end);
            if (begin < pieceStart) begin = pieceStart;
            if (end < begin) end = begin;
            parts.push_back(std::string_view(text).substr(pieceStart, begin - pieceStart));
            pieceStart = end;
            return true;
        });
        // The piece after the last match is always added, so a text with no match yields one
        // piece, the whole text. Keys beyond the new count keep any earlier values.
        parts.push_back(std::string_view(text).substr(pieceStart));
        for (size_t i = 0; i < parts.size(); ++i)
            StoreText(pieces, static_cast<int32_t>(i), parts[i]);
        return static_cast<int>(parts.size());
    }
};

const engine::BuiltinEntry kEntries[] = {
    {"Ereg(", &engine::MakeBuiltin<TagEreg>},
    {"EregRepl(", &engine::MakeBuiltin<TagEregRepl>},
    {"EregSplit(", &engine::MakeBuiltin<TagEregSplit>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
