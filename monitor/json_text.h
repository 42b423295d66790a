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

}  // namespace monitor
