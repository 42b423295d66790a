// Page template conversion and the built-in KspToKvs(.
#include "builtins/page_template.h"

#include <cstdio>

#include "builtins/builtin_oper.h"
#include "builtins/print_output.h"
#include "engine/map_registry.h"
#include "platform/native_path.h"

namespace builtins {
namespace {

// The preamble gives each of the four names a value and then fetches it from shared memory under
// the same name through _lineNo. This way the Print(_RawHtml[n]) lines added later index the list
// that the caller stored as "_RawHtml".
constexpr char kPreamble[] =
    "_RawHtml = 0;\n"
    "GetShareMem(_lineNo, \"_RawHtml\", _RawHtml);\n"
    "_GET = 0;\n"
    "GetShareMem(_lineNo, \"_GET\", _GET);\n"
    "_POST = 0;\n"
    "GetShareMem(_lineNo, \"_POST\", _POST);\n"
    "_COOKIE = 0;\n"
    "GetShareMem(_lineNo, \"_COOKIE\", _COOKIE);\n";

// The index is taken from raw.size() before the piece is stored, so the first piece prints
// _RawHtml[0], the second _RawHtml[1], and so on. Empty pieces are stored and printed too, so a
// page that starts with "<%" still gets a _RawHtml[0] line for the empty text before it.
void AddPiece(std::string_view piece, std::vector<std::string>& raw, std::string& script) {
    char line[48];
    std::snprintf(line, sizeof line, "Print(_RawHtml[%d]);\n", static_cast<int>(raw.size()));
    raw.emplace_back(piece);
    script += line;
}

}  // namespace

// page -> (literal "<%" code "%>")* literal | ... "<%" code
std::string ConvertPageTemplate(std::string_view page, std::vector<std::string>& raw) {
    // Example: "a<%x%>b" gives the preamble, "Print(_RawHtml[0]);", "x" with a line feed,
    // "Print(_RawHtml[1]);" and "return(0);". In that case raw holds "a" and "b".
    std::string script = kPreamble;
    size_t i = 0;
    const size_t n = page.size();
    for (;;) {
        // Literal mode.
        const size_t open = page.find("<%", i);
        if (open == std::string_view::npos) {
            AddPiece(page.substr(i), raw, script);
            break;
        }
        AddPiece(page.substr(i, open - i), raw, script);
        // Code mode.
        const size_t codeStart = open + 2;
        size_t j = codeStart;
        bool inString = false;
        bool closed = false;
        // Comment markers count only outside a string. An unterminated comment or string runs to
        // the end of the page, which then counts as a block with no "%>".
        while (j < n) {
            const char c = page[j];
            // A backslash-quote pair is skipped in one step, inside or outside a string, so it
            // never flips inString.
            if (c == '\\' && j + 1 < n && page[j + 1] == '"') {
                j += 2;
            } else if (c == '"') {
                inString = !inString;
                ++j;
            } else if (!inString && c == '/' && j + 1 < n && page[j + 1] == '/') {
                const size_t end = page.find('\n', j + 2);
                // The scan stops on the line feed itself, so a "%>" right after that line feed
                // still closes the block.
                j = end == std::string_view::npos ? n : end;
            } else if (!inString && c == '/' && j + 1 < n && page[j + 1] == '*') {
                const size_t end = page.find("*/", j + 2);
                j = end == std::string_view::npos ? n : end + 2;
            } else if (!inString && c == '%' && j + 1 < n && page[j + 1] == '>') {
                closed = true;
                break;
            } else {
                ++j;
            }
        }
        // The block ends its line, so the print line after it stays a statement of
        // its own (and a line comment at its end cannot swallow that line).
        const std::string_view code = page.substr(codeStart, j - codeStart);
        script.append(code);
        if (code.empty() || code.back() != '\n') script.push_back('\n');
        // With no "%>" the rest of the page was code, so only the final return line follows and no
        // trailing literal piece is added.
        if (!closed) break;
        // Skips the two characters of "%>", so the next literal starts right after them.
        i = j + 2;
    }
    script += "return(0);\n";
    return script;
}

namespace {

// KspToKvs(page, script, raw)
class TagRunKsp : public BuiltinOper {
  public:
    TagRunKsp(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}
    // Results: 0 done; -1 an argument is not text or the page cannot be opened; -2 the page is
    // empty or reading failed; -3 the output file cannot be created. Each failure also prints its
    // message to the line's print output.
    int Run() override {
        if (!IsText(Arg(0)) || !IsText(Arg(1))) return Fail(-1, "Open error");
        std::FILE* in = std::fopen(platform::NativePath(Arg(0).Bytes()).c_str(), "rb");
        if (in == nullptr) return Fail(-1, "Open error");
        std::string page;
        char buffer[1024];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            page.append(buffer, got);
        const bool readError = std::ferror(in) != 0;
        std::fclose(in);
        if (page.empty() || readError) return Fail(-2, "Read error");

        std::vector<std::string> raw;
        const std::string script = ConvertPageTemplate(page, raw);
        // The output is opened only after the page was read, so a page that cannot be read leaves
        // the output file as it was.
        std::FILE* out = std::fopen(platform::NativePath(Arg(1).Bytes()).c_str(), "wb");
        if (out == nullptr) return Fail(-3, "Open Out-File error");
        std::fwrite(script.data(), 1, script.size(), out);
        std::fclose(out);

        engine::TagVar& map = Arg(2);
        // A third argument that is not a map is replaced by a fresh map unless it is read-only. An
        // existing map keeps its other keys, and keys 0 to n-1 are overwritten with the pieces.
        if (map.Type() != engine::kTypeMap && !map.IsReadOnly())
            map.SetMap(engine::TagMapObject::Instance().Create());
        engine::TagVar key;
        // Keys are the piece indexes, matching the n of each Print(_RawHtml[n]) line written into
        // the script.
        for (size_t k = 0; k < raw.size(); ++k) {
            key.SetInt(static_cast<int32_t>(k));
            map.Element(key).SetBytes(raw[k].data(), raw[k].size());
        }
        return 0;
    }

  private:
    // Prints only when there is an instance, through the same TStdOut that a script's Print( uses,
    // with line number 0. The result code is returned either way.
    int Fail(int result, const char* text) {
        if (instance_ != nullptr) {
            engine::TagVar message;
            message.SetText(text);
            TStdOut::Of(*instance_).Print(message, 0);
        }
        return result;
    }

    engine::TagTelBasic* instance_;
};

const engine::BuiltinEntry kEntries[] = {
    {"KspToKvs(", &engine::MakeBuiltin<TagRunKsp>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
