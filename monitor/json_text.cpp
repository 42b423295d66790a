// JSON strings of the web console (json_text.h).
#include "monitor/json_text.h"

#include <cstdio>

#include "platform/code_page.h"

namespace monitor {

void AppendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void AppendJsonGbk(std::string& out, std::string_view gbk) {
    bool ascii = true;
    for (char c : gbk) ascii &= static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        AppendJsonString(out, gbk);
    } else {
        AppendJsonString(out, platform::GbkToUtf8(gbk));
    }
}

}  // namespace monitor
