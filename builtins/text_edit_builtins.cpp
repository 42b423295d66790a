// Building and cutting texts: Replstr(, Repeatstr( and AnlyStr(.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "builtins/builtin_oper.h"
#include "builtins/gbk_text.h"

namespace builtins {
namespace {

using engine::TagVar;

// Replstr(target, pos, len, src)
class TagReplstr : public BuiltinOper {
  public:
    TagReplstr(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        TagVar& target = Arg(0);
        const int64_t pos = Arg(1).IntField();
        const int64_t len = Arg(2).IntField();
        const TagVar& src = Arg(3);
        if (target.IsReadOnly()) return -1;
        if (!IsText(target) || !IsText(src) || len <= 0 || pos < 0 || pos + len > target.Length() ||
            src.Length() < len - 1) {
            return -2;
        }
        std::string text(target.Bytes());
        const std::string_view with = src.Bytes();
        if (with.size() >= static_cast<size_t>(len)) {
            text.replace(static_cast<size_t>(pos), static_cast<size_t>(len), with.data(),
                         static_cast<size_t>(len));
        } else {
            // A source one byte short brings its terminating zero along: the
            // text ends after the copied bytes.
            text.replace(static_cast<size_t>(pos), with.size(), with);
            text.resize(static_cast<size_t>(pos) + with.size());
        }
        target.SetBytes(text.data(), text.size());
        return 0;
    }
};

// Repeatstr(out, piece, count)
class TagRepeatstr : public BuiltinOper {
  public:
    TagRepeatstr(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        TagVar& out = Arg(0);
        const TagVar& piece = Arg(1);
        const int32_t count = Arg(2).IntField();
        if (out.IsReadOnly()) return -1;
        if (count <= 0) return -2;
        // Copied first: the piece may be the out cell itself.
        const std::string unit = IsText(piece)
                                     ? std::string(piece.Bytes())
                                     : std::string(1, static_cast<char>(piece.ToInt() & 0xFF));
        if (unit.size() > MaxProducedText() / static_cast<size_t>(count))
            return RefuseTextTooLong("Repeatstr(", unit.size() * static_cast<size_t>(count));
        const size_t total = unit.size() * static_cast<size_t>(count);
        std::string text;
        text.reserve(total);
        if (total > 0) {
            // Doubling: a few large copies instead of count small ones.
            text = unit;
            while (text.size() <= total / 2)
                text.append(text, 0, text.size());
            text.append(text, 0, total - text.size());
        }
        out.SetBytes(text.data(), text.size());
        return 0;
    }
};

// The pieces of text at sep, by the four separator rules.
std::vector<std::string_view> SplitPieces(std::string_view text, std::string_view sep) {
    std::vector<std::string_view> pieces;
    if (sep.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    if (sep == " ") {
        // Any run of blanks and tabs is one separator.
        size_t start = 0;
        size_t pos = 0;
        while (pos < text.size()) {
            if (text[pos] == ' ' || text[pos] == '\t') {
                pieces.push_back(text.substr(start, pos - start));
                while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
                    ++pos;
                start = pos;
            } else {
                ++pos;
            }
        }
        pieces.push_back(text.substr(start));
        return pieces;
    }
    // One byte or a longer separator string, found only where a character
    // starts, so that the trail byte of a double-byte character never cuts.
    // One walk over the character starts: after a separator the search
    // goes on at the first character that starts at or after its end.
    size_t start = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        if (text.compare(pos, sep.size(), sep) == 0) {
            pieces.push_back(text.substr(start, pos - start));
            start = pos + sep.size();
            while (pos < start)
                pos += GbkCharLength(text, pos);
        } else {
            pos += GbkCharLength(text, pos);
        }
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// AnlyStr(s, sep, map)
class TagAnlyStr : public BuiltinOper {
  public:
    TagAnlyStr(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        if (!IsText(Arg(0)) || !IsText(Arg(1))) return 0;
        // Copied first: the map may hold the cells the texts came from.
        const std::string text(Arg(0).Bytes());
        const std::string sep(Arg(1).Bytes());
        const std::vector<std::string_view> pieces = SplitPieces(text, sep);
        TagVar& map = Arg(2);
        TagVar key;
        for (size_t i = 0; i < pieces.size(); ++i) {
            key.SetInt(static_cast<int32_t>(i));
            map.Element(key).SetBytes(pieces[i].data(), pieces[i].size());
        }
        return static_cast<int>(pieces.size());
    }
};

const engine::BuiltinEntry kEntries[] = {
    {"Replstr(", &engine::MakeBuiltin<TagReplstr>},
    {"Repeatstr(", &engine::MakeBuiltin<TagRepeatstr>},
    {"AnlyStr(", &engine::MakeBuiltin<TagAnlyStr>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
