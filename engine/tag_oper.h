// TagOper: the base of every compiled operation.
//
// This holds what the expression operations need today: the statement's
// kind, its source text and line, and the virtual run. The run loop extends
// it with the list links (next, previous, block link and owner), the index,
// the breakpoint byte, the result target and the pre-evaluations.
//
// Operations are built by the compiler and run on the line's run thread.
#pragma once

#include <string>

namespace engine {

class TagVar;

class TagOper {
public:
    TagOper() = default;
    TagOper(const TagOper&) = default;
    TagOper& operator=(const TagOper&) = default;
    virtual ~TagOper() = default;

    // Performs the statement; 0 or positive for success, negative for failure.
    virtual int Run() { return 0; }
    // The value cell of an operation that produces a value of any type (kind
    // 'v'); the run loop assigns it to the statement's result. Null for the rest.
    virtual TagVar* ValueCell() { return nullptr; }

    std::string sourceText;  // the statement as written, when statement display is on
    int sourceLine = 0;      // line number in its file
    char kind = 0;           // keyword kind of the statement; '=' for assignments
};

}  // namespace engine
