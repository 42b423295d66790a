// Parses the windrelle command line into a CommandLine record.
#include "app/command_line.h"

#include <charconv>

#include "app/key_presses.h"
#include "platform/code_page.h"

namespace app {
namespace {

// Accepts only a whole string of decimal digits that fits in an int: "12x" and "" fail, and so
// does "-3", which from_chars parses but the sign check rejects. An overflowing number fails with
// result_out_of_range. On failure out is left untouched.
bool ParseNonNegative(const std::string& text, int& out) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return false;
    out = value;
    return true;
}

// Every field except mode and error keeps its default, so the caller reads only mode == kError and
// the reason.
CommandLine Fail(std::string why) {
    CommandLine cl;
    cl.mode = Mode::kError;
    cl.error = std::move(why);
    return cl;
}

// run|check FILE [--line N] [--quit-after SECONDS] [--charset GBK|UTF-8]; --quit-after only
// for run
CommandLine ParseScriptCommand(Mode mode, const std::vector<std::string>& args) {
    // args[0] is the command word, so scanning starts at 1. Options and the file may come in any
    // order, and a repeated option keeps its last value.
    CommandLine cl;
    cl.mode = mode;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--line" || a == "--quit-after") {
            if (mode == Mode::kCheck && a == "--quit-after") return Fail("check does not take --quit-after");
            // The value is taken with ++i, so the loop does not see it again as a file or option.
            if (i + 1 >= args.size()) return Fail(a + " needs a number");
            int value = 0;
            if (!ParseNonNegative(args[++i], value)) return Fail(a + " needs a non-negative number, got '" + args[i] + "'");
            (a == "--line" ? cl.line : cl.quitAfterSeconds) = value;
        } else if (a == "--charset") {
            if (i + 1 >= args.size()) return Fail("--charset needs GBK or UTF-8");
            const std::string& name = args[++i];
            // Any spelling NamesUtf8Charset accepts is stored as "UTF-8". GBK is accepted only as
            // "GBK" or "gbk", so later code sees just these two canonical names.
            if (platform::NamesUtf8Charset(name)) {
                cl.charset = "UTF-8";
            } else if (name == "GBK" || name == "gbk") {
                cl.charset = "GBK";
            } else {
                return Fail("--charset needs GBK or UTF-8, got '" + name + "'");
            }
        } else if (mode == Mode::kRun && a == "--keys") {
            if (i + 1 >= args.size()) return Fail("--keys needs a list of key presses");
            cl.keys = args[++i];
            std::vector<KeyPress> presses;
            std::string error;
            if (!ParseKeyPresses(cl.keys, presses, error)) return Fail(error);
        } else if (mode == Mode::kRun && a == "--fast") {
            cl.fast = true;
        } else if (a == "--lang") {
            // The next word is checked before it is consumed, so a trailing "--lang" or "--lang
            // fr" both give the same error.
            if (i + 1 >= args.size() || (args[i + 1] != "en" && args[i + 1] != "zh"))
                return Fail("--lang needs en or zh");
            cl.lang = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return Fail("unknown option '" + a + "'");
        } else if (cl.file.empty()) {
            cl.file = a;
        } else {
            return Fail("more than one script file given");
        }
    }
    // The reason names the command, e.g. "check needs a script file".
    if (cl.file.empty()) return Fail(args[0] + " needs a script file");
    return cl;
}

}  // namespace

// An empty argument list returns the default record, whose mode is kSystem. Each command then
// checks only its argument count and keeps the rest for its own parser.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    if (args.empty()) return cl;
    const std::string& cmd = args[0];
    if (cmd == "run") return ParseScriptCommand(Mode::kRun, args);
    if (cmd == "check") return ParseScriptCommand(Mode::kCheck, args);
    // Exactly two words must follow: "protect a.txt" and "protect a b c" both fail.
    if (cmd == "protect") {
        if (args.size() != 3) return Fail("protect needs IN and OUT");
        cl.mode = Mode::kProtect;
        cl.file = args[1];
        cl.output = args[2];
        return cl;
    }
    if (cmd == "board" || cmd == "monitor") {
        if (args.size() < 2) return Fail(cmd + " needs arguments");
        cl.mode = cmd == "board" ? Mode::kBoard : Mode::kMonitor;
        cl.rest.assign(args.begin() + 1, args.end());
        return cl;
    }
    if (cmd == "trace") {
        if (args.size() < 2) return Fail("trace needs CALLID or --line N --last");
        cl.mode = Mode::kTrace;
        cl.rest.assign(args.begin() + 1, args.end());
        return cl;
    }
    if (cmd == "test") {
        if (args.size() < 2) return Fail("test needs a test file or directory");
        cl.mode = Mode::kTest;
        cl.rest.assign(args.begin() + 1, args.end());
        return cl;
    }
    // voclib takes no count check, so rest may be empty.
    if (cmd == "voclib") {
        cl.mode = Mode::kVoclib;
        cl.rest.assign(args.begin() + 1, args.end());
        return cl;
    }
    if (cmd == "faxres") {
        if (args.size() < 2 || args.size() > 3) return Fail("faxres needs DIR [HEXFILE]");
        cl.mode = Mode::kFaxRes;
        cl.rest.assign(args.begin() + 1, args.end());
        return cl;
    }
    // These flags are recognised only when they stand alone: "--help x" ends as an unknown
    // command. The comma expression sets mode and then returns cl.
    if (args.size() == 1) {
        if (cmd == "--quit") return cl.mode = Mode::kQuit, cl;
        if (cmd == "--show") return cl.mode = Mode::kShow, cl;
        if (cmd == "builtins") return cl.mode = Mode::kBuiltins, cl;
        if (cmd == "--version") return cl.mode = Mode::kVersion, cl;
        if (cmd == "--help" || cmd == "-h") return cl.mode = Mode::kHelp, cl;
    }
    return Fail("unknown command '" + cmd + "'");
}

// Returns a string literal, so the pointer stays valid for the whole program and must not be
// freed.
const char* UsageText() {
    return "usage:\n"
           "  windrelle                      run the system from the current directory (RoRurRun.cfg)\n"
           "  windrelle run FILE [--line N] [--quit-after SECONDS] [--charset GBK|UTF-8]\n"
           "                [--keys SPEC] [--fast] [--lang en|zh]\n"
           "                                 run one script on a virtual line; Print goes to stdout\n"
           "                                 --keys 1@2,98537#@account: keys at 2 s, after a prompt\n"
           "                                 --fast: virtual time, waits and prompts take no time\n"
           "  windrelle check FILE [--line N] [--charset GBK|UTF-8] [--lang en|zh]\n"
           "                                 compile only; print the diagnostics; exit 1 on errors\n"
           "                                 (--charset: the scripts' character set, GBK by default)\n"
           "  windrelle test PATH... [--junit FILE] [--coverage] [--coverage-dir DIR]\n"
           "                                 run the call-flow tests of PATH (*.flow files)\n"
           "  windrelle builtins             print the built-in reference (docs/builtins.md)\n"
           "  windrelle protect IN OUT       write a protected copy of a script\n"
           "  windrelle --quit | --show      set the running instance's quit or show event\n"
           "  windrelle board COMMAND ...    drive the software board (windrelle board help)\n"
           "  windrelle monitor [HOST:]PORT [--once] [--lines] [--count N] [--interval MS]\n"
           "                                 a text client of the remote monitoring port\n"
           "  windrelle trace CALLID | --line N --last [--dir DIR]\n"
           "                                 print a call's record and trace as a timeline\n"
           "  windrelle voclib DIR [--readings FILE] [--recordings DIR] [--only TEXT]\n"
           "                                 build the syllable speech library DIR/KvVocLib.dat\n"
           "  windrelle faxres DIR [HEXFILE]  write the fax resources (huffman.cod, asc16, hzk16) into DIR\n"
           "                                 from a GNU Unifont .hex file (default /usr/share/unifont/unifont.hex)\n"
           "  windrelle --version | --help\n";
}

}  // namespace app
