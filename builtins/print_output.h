// TStdOut: a line's print output, behind the built-ins Print( and
// SetPrintTo(. It is one of the line instance's extensions: created on the
// first use, closed when the script's run ends, destroyed with the instance.
//
// States: closed; writing to a file (each print is flushed, no line end is
// added; a print is written whole or not at all); writing to the process's standard output ("<line> : <text>" and a
// line end per print). A print while closed first opens "_stdout<line>.txt"
// in the working directory, truncating it.
//
// Threading: the line's run thread only.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "engine/builtin_registry.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"

namespace builtins {

class TStdOut final : public engine::InstanceExtension {
  public:
    enum State : int { kClosed = 0, kFile = 1, kStandardOutput = 2 };

    ~TStdOut() override;

    // The print output of the line that instance belongs to (a function or
    // a nested script prints to its line's output).
    static TStdOut& Of(engine::TagTelBasic& instance);

    // Prints a value: a string as it is, anything else in its quoted text
    // form. 0; -1 when no output could be opened; -2 when writing to the file
    // failed (nothing of the text is in it).
    int Print(const engine::TagVar& value, int lineNo);
    // Closes the current file; a non-empty path opens that file (truncated),
    // the empty path sends later prints to standard output.
    void SetTo(std::string_view path);
    void Close();
    State GetState() const { return state_; }
    // Where "standard output" goes (tests point it at a file).
    void SetStandardOutput(std::FILE* stream) { standardOutput_ = stream; }

    void OnRunEnd(engine::TagTelBasic&) override { Close(); }

  private:
    bool OpenFile(const char* name);

    State state_ = kClosed;
    int fd_ = -1;           // the print file while state_ is kFile
    std::string fileName_;  // its name as the script gave it
    std::FILE* standardOutput_ = stdout;
};

class TagPrint final : public engine::TagOper {
  public:
    TagPrint(engine::BuiltinArgs args, engine::TagTelBasic* instance);
    int Run() override;

  private:
    engine::TagVar* value_;
    engine::TagTelBasic* instance_;
};

class TagSetPrintTo final : public engine::TagOper {
  public:
    TagSetPrintTo(engine::BuiltinArgs args, engine::TagTelBasic* instance);
    int Run() override;

  private:
    engine::TagVar* path_;
    engine::TagTelBasic* instance_;
};

}  // namespace builtins
