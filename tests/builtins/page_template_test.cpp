// Page template conversion: the script text and the literal pieces for a table
// of pages.
#include "builtins/page_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kPreamble =
    "_RawHtml = 0;\nGetShareMem(_lineNo, \"_RawHtml\", _RawHtml);\n"
    "_GET = 0;\nGetShareMem(_lineNo, \"_GET\", _GET);\n"
    "_POST = 0;\nGetShareMem(_lineNo, \"_POST\", _POST);\n"
    "_COOKIE = 0;\nGetShareMem(_lineNo, \"_COOKIE\", _COOKIE);\n";

TEST(PageTemplate, ConvertsPagesIntoScriptsAndPieces) {
    const struct {
        const char* page;
        const char* body;  // the script after the preamble
        std::vector<std::string> raw;
    } cases[] = {
        // Literal, code, literal: the code on a line of its own between the prints.
        {"a<%Print(1);%>b", "Print(_RawHtml[0]);\nPrint(1);\nPrint(_RawHtml[1]);\nreturn(0);\n",
         {"a", "b"}},
        {"a<%\nPrint(1);\n%>b", "Print(_RawHtml[0]);\n\nPrint(1);\nPrint(_RawHtml[1]);\nreturn(0);\n",
         {"a", "b"}},
        // No code block: one piece.
        {"<html>x</html>", "Print(_RawHtml[0]);\nreturn(0);\n", {"<html>x</html>"}},
        // Empty pieces at both ends.
        {"<%x = 1%>", "Print(_RawHtml[0]);\nx = 1\nPrint(_RawHtml[1]);\nreturn(0);\n", {"", ""}},
        // A page ending inside a code block: the rest of the code unchanged, its line ended.
        {"a<%x = 1\ny = \"%", "Print(_RawHtml[0]);\nx = 1\ny = \"%\nreturn(0);\n", {"a"}},
        // A block that ends its own line gets no second line end; CR LF stays.
        {"<%x = 1\r\n%>", "Print(_RawHtml[0]);\nx = 1\r\nPrint(_RawHtml[1]);\nreturn(0);\n",
         {"", ""}},
        // "%>" inside a string, a line comment or a block comment does not end the block.
        {"<%s = \"%>\"%>", "Print(_RawHtml[0]);\ns = \"%>\"\nPrint(_RawHtml[1]);\nreturn(0);\n",
         {"", ""}},
        {"<%// %> here\nx%>z", "Print(_RawHtml[0]);\n// %> here\nx\nPrint(_RawHtml[1]);\nreturn(0);\n",
         {"", "z"}},
        {"<%/* %> */x%>", "Print(_RawHtml[0]);\n/* %> */x\nPrint(_RawHtml[1]);\nreturn(0);\n",
         {"", ""}},
        // An escaped quote does not open a string; a quoted "//" is no comment.
        {"<%s = \\\"%>t", "Print(_RawHtml[0]);\ns = \\\"\nPrint(_RawHtml[1]);\nreturn(0);\n",
         {"", "t"}},
        {"<%u = \"//\"%>v", "Print(_RawHtml[0]);\nu = \"//\"\nPrint(_RawHtml[1]);\nreturn(0);\n",
         {"", "v"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> raw;
        EXPECT_EQ(builtins::ConvertPageTemplate(c.page, raw), kPreamble + c.body) << c.page;
        EXPECT_EQ(raw, c.raw) << c.page;
    }
}

}  // namespace
