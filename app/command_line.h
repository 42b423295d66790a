// Command line of the windrelle executable: which mode to run and its
// arguments. Parsing is separate from main() so that it can be tested.
#pragma once

#include <string>
#include <vector>

namespace app {

enum class Mode {
    kSystem,   // no arguments: run the system from the current directory
    kRun,      // run FILE [--line N] [--quit-after SECONDS] [--charset CHARSET] [--keys SPEC] [--fast]
    kCheck,    // check FILE [--line N] [--charset CHARSET]
    kProtect,  // protect IN OUT
    kQuit,     // --quit
    kShow,     // --show
    kBoard,    // board COMMAND ...
    kMonitor,  // monitor [HOST:]PORT
    kVoclib,   // voclib DIR [options]: build the syllable voice library
    kFaxRes,   // faxres DIR [HEXFILE]
    kTrace,    // trace CALLID | --line N --last [--dir DIR]
    kTest,     // test PATH... [options]: call-flow tests (app/test_command.h)
    kBuiltins, // builtins: print the built-in reference (docs/builtins.md)
    kVersion,  // --version
    kHelp,     // --help
    kError,    // bad arguments; `error` says why
};

struct CommandLine {
    Mode mode = Mode::kSystem;
    std::string file;               // run, check, protect (input)
    std::string output;             // protect (output)
    int line = 0;                   // --line N
    int quitAfterSeconds = -1;      // --quit-after SECONDS; -1 when absent
    std::string charset;            // --charset GBK|UTF-8 (run, check); empty when absent
    std::string keys;               // run --keys SPEC (app/key_presses.h); empty when absent
    bool fast = false;              // run --fast: virtual time
    std::string lang;               // --lang en|zh (run, check); empty when absent
    std::vector<std::string> rest;  // board command words, monitor address
    std::string error;
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage text printed by --help and after a command-line error.
const char* UsageText();

}  // namespace app
