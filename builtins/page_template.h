// Page templates: a web page with script code between "<%" and "%>" becomes a
// script file (KspToKvs(). The page's literal pieces are not copied into the
// script: they are handed back as a list, and the script prints piece n with
// Print(_RawHtml[n]); the caller puts the list into shared memory as
// "_RawHtml" before it runs the script.
//
// Inside a code block, "//" comments (to the line feed), "/* */" comments and
// double-quoted strings (a backslash before a quote skips it) are passed over,
// so "%>" in them does not end the block. Code is written as it stands, with
// no line feed added.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace builtins {

// The script for page; its literal pieces in order in raw.
std::string ConvertPageTemplate(std::string_view page, std::vector<std::string>& raw);

}  // namespace builtins
