// Splitting a command line into program and arguments, without a shell.
//
// Scripts written for Windows pass Exec( one command-line text. Here it is
// split by the quoting rules of the Windows C runtime, and nothing else:
// - arguments are separated by runs of blanks and tabs;
// - a double quote starts or ends a quoted part, in which blanks and tabs are
//   part of the argument; "" inside a quoted part is one literal quote;
// - 2n backslashes followed by a quote give n backslashes and the quote acts as
//   above; 2n+1 backslashes followed by a quote give n backslashes and a
//   literal quote; backslashes not followed by a quote are literal.
// A GBK double-byte character counts whole (its trail byte may equal a
// backslash). No character has any other meaning: no pipes, redirections, variables,
// globbing or command separators. Text a caller typed that ends up inside a
// command line can only ever become argument bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace builtins {

std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace builtins
