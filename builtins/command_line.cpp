// Command-line splitting by the Windows C runtime's quoting rules.
#include "builtins/command_line.h"

namespace builtins {

// A GBK double-byte character is one character: its trail byte never acts as
// a backslash.
//
// line  -> blanks? (arg blanks?)*
// arg   -> (plain | backslashes | quoted)+
std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = line.size();
    auto blank = [&](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
    for (;;) {
        while (i < n && blank(i))
            ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !blank(i))) {
            const char c = line[i];
            const auto lead = static_cast<unsigned char>(c);
            if (lead >= 0x81 && lead <= 0xFE && i + 1 < n &&
                static_cast<unsigned char>(line[i + 1]) >= 0x40 && line[i + 1] != 0x7F &&
                static_cast<unsigned char>(line[i + 1]) != 0xFF) {
                // A GBK pair: its trail byte may equal a backslash.
                arg.append(line.substr(i, 2));
                i += 2;
            } else if (c == '\\') {
                size_t count = 0;
                while (i < n && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
            } else if (c == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.push_back(c);
                ++i;
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace builtins
