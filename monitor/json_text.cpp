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

// When every byte is below 0x80 the text is plain ASCII, which is the same in GBK and UTF-8, so
// the conversion is skipped; an empty text counts as ASCII and gives "".
void AppendJsonGbk(std::string& out, std::string_view gbk) {
    bool ascii = true;
    for (char c : gbk) ascii &= static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        AppendJsonString(out, gbk);
    } else {
        AppendJsonString(out, platform::GbkToUtf8(gbk));
    }
}

std::string& JsonObject::Value(std::string_view name) {
    // text_ holds only "{" until the first field, so a comma goes only between fields: after
    // Int("line", 3) the text is {"line":3 and the next name gets a comma first.
    if (text_.size() > 1) text_.push_back(',');
    AppendJsonString(text_, name);
    text_.push_back(':');
    return text_;
}

JsonObject& JsonObject::Int(std::string_view name, long long value) {
    Value(name) += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Bool(std::string_view name, bool value) {
    Value(name) += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Text(std::string_view name, std::string_view utf8) {
    AppendJsonString(Value(name), utf8);
    return *this;
}

JsonObject& JsonObject::Gbk(std::string_view name, std::string_view gbk) {
    AppendJsonGbk(Value(name), gbk);
    return *this;
}

std::string JsonObject::Close() {
    text_.push_back('}');
    return std::move(text_);
}

}  // namespace monitor
