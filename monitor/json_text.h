// Writing JSON texts for the web console and its pages: strings escaped, system texts (GBK) converted to
// UTF-8 on the way out.
#pragma once

#include <string>
#include <string_view>

namespace monitor {

// Appends utf8 as a quoted JSON string. Control characters are escaped; the text must be
// valid UTF-8 (GbkToUtf8 always gives that).
void AppendJsonString(std::string& out, std::string_view utf8);
// The same for a text of the system's code page.
void AppendJsonGbk(std::string& out, std::string_view gbk);

// One JSON object written field by field, in the order of the calls:
//   std::string text = JsonObject().Int("line", 3).Gbk("script", file).Close();
// Value(name) writes the name and answers the text, for a value the caller
// writes itself (an array, a nested object) before the next field.
class JsonObject {
  public:
    JsonObject& Int(std::string_view name, long long value);
    JsonObject& Bool(std::string_view name, bool value);
    JsonObject& Text(std::string_view name, std::string_view utf8);
    JsonObject& Gbk(std::string_view name, std::string_view gbk);
    std::string& Value(std::string_view name);
    // The object's text with its closing brace.
    std::string Close();

  private:
    std::string text_ = "{";
};

}  // namespace monitor
