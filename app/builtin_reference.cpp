// The built-in reference page.
#include "app/builtin_reference.h"

#include <map>

#include "engine/keyword_table.h"

namespace app {
namespace {

// clang-format off
constexpr BuiltinDoc kDocs[] = {
    // Line settings
    {"SelectLan(", "n", "n; -1 for anything but 0, 1, 2 (nothing changes)", "", "SelectLan(2)"},
    {"SetSndDir(", "dir0, dir1, dir2", "0", "", "SetSndDir(\"prompts\", \"\", \"en\")"},
    {"GetCurSndDir(", "var dir, var n", "0; the current language's sound directory and number", "", "GetCurSndDir(d, n)"},
    {"SetSndExt(", "ext", "0", "", "SetSndExt(\".wav\")"},
    {"SetPlayToFile(", "flag", "0; -1 when the line's output file cannot be created", "", "SetPlayToFile(1)"},
    {"SetBreak(", "flag", "0", "", "SetBreak(0)"},
    {"SetEndKey(", "text", "0; the first character ends GetKeys( (empty: no end key)", "", "SetEndKey(\"#\")"},
    {"SetKeyTime(", "seconds", "0", "", "SetKeyTime(3)"},
    {"SetTimeoutVoc(", "file", "0; -1 for a value that is not text", "", "SetTimeoutVoc(\"timeout\")"},
    {"SetDispKeys(", "flag", "the flag", "", "SetDispKeys(2)"},
    {"SetNobkringAns(", "flag", "0", "", "SetNobkringAns(1)"},
    {"SetVolume(", "value, level", "0", "", "SetVolume(80, 1)"},
    {"SetCallerId(", "number", "0", "", "SetCallerId(\"88001234\")"},
    {"SetFirstCalleeId(", "number, n", "0", "", "SetFirstCalleeId(\"114\", 0)"},
    {"SetSubAddr(", "a, b", "0", "", "SetSubAddr(\"\", \"\")"},
    {"SetCharge(", "flag", "the channel's result", "", "SetCharge(0)"},
    {"SetHangupCause(", "n", "n", "", "SetHangupCause(16)"},
    {"SetCallType(", "n", "n", "", "SetCallType(0)"},
    {"SetRecPos(", "n", "0", "", "SetRecPos(0)"},
    {"SetBusyPara(", "a, b, c", "0", "", "SetBusyPara(350, 350, 0)"},
    {"SetRingbackPara(", "a, b, c", "0", "", "SetRingbackPara(1000, 4000, 0)"},
    {"SetSignalFreqPara(", "a, b, c", "0", "", "SetSignalFreqPara(450, 0, 0)"},
    // Telephony and media
    {"WaitRing(", "seconds", "0 when a call is up; -1 when none can come",
     "until a call is up. On a board line seconds must be above 0 (it is no time limit): "
     "WaitRing(0) answers -1 at once, and a line that loops on it spins. A virtual line "
     "answers 0 at once", "WaitRing(1)"},
    {"IsRings(", "mode", "above 0 while a call is ringing", "", "r = IsRings(0)"},
    {"IsRinging(", "var caller, var callee", "above 0 while a call is ringing (then both numbers are stored)", "", "IsRinging(from, to)"},
    {"Answer(", "flag", "the channel's result", "", "Answer(1)"},
    {"OutCall(", "number", "0 when connected; negative when the call failed (also the last dial failure code)",
     "until the called party answers or the call fails (with SetDialOn(1, ...): until it rings)", "OutCall(\"5551\")"},
    {"Dial(", "number", "0 when dialling started; -100 for a number of 100 characters or more", "", "Dial(\"5551\")"},
    {"CheckDial(", "", "1 connected, 0 still dialling, negative failed (-3 busy)", "", "r = CheckDial()"},
    {"SetDialOn(", "flag, value", "the flag", "", "SetDialOn(1, 0)"},
    {"SetDialFailedTo(", "mode", "the mode", "", "SetDialFailedTo(1)"},
    {"Hangup(", "", "0; the script then continues at its OnDisconn() section", "", "Hangup()"},
    {"GetCallerId(", "var number", "the channel's result", "", "GetCallerId(from)"},
    {"GetCalleeId(", "var number", "the channel's result", "", "GetCalleeId(to)"},
    {"GetFirstCalleeId(", "var number", "the channel's result", "", "GetFirstCalleeId(first)"},
    {"Play(", "file", "1 played to its end, 0 interrupted by a key or the end of the call, negative when it could not play (-2 no such file on a virtual line); in play-to-file mode 0 or -1",
     "while the prompt plays (a key ends it when SetBreak is on)", "Play(\"welcome\")"},
    {"PlayNumber(", "value, kind", "0; -1 when the value gives no prompt, -2 when the temporary file cannot be written, -3 when memory voices are empty",
     "while the reading plays", "PlayNumber(\"1037.50\", 1)"},
    {"StartLoopPlay(", "file", "the channel's result", "", "StartLoopPlay(\"music\")"},
    {"ReLoopPlay(", "", "the channel's result", "", "ReLoopPlay()"},
    {"Stop(", "", "0", "", "Stop()"},
    {"Record(", "file, max seconds", "the channel's result", "until max seconds, a key (SetBreak on) or the end of the call", "Record(\"msg\", 60)"},
    {"StartRecord(", "file, max seconds", "the channel's result", "", "StartRecord(\"msg\", 60)"},
    {"GetKeys(", "var keys, max length, time-out seconds", "the number of keys; -1 on the time-out or the end of the call",
     "until the end key, max length keys, the inter-key time (SetKeyTime) or the time-out; time-out 0 waits without limit",
     "r = GetKeys(k, 1, 8)"},
    {"SetKeys(", "text", "the channel's result", "until the digits are sent", "SetKeys(\"123\")"},
    {"ClearKeys(", "", "0", "", "ClearKeys()"},
    {"KeysLen(", "var n", "the number of keys received and not yet taken", "", "KeysLen(n)"},
    {"SetStarToPoint(", "flag", "0", "", "SetStarToPoint(0)"},
    {"LinkTo(", "line, mode", "the channel's result", "", "LinkTo(5, 0)"},
    {"ListenTo(", "line, mode", "the channel's result", "", "ListenTo(5, 0)"},
    {"UnlinkTo(", "line, mode", "the channel's result", "", "UnlinkTo(5, 0)"},
    {"UnlinkAll(", "", "the channel's result", "", "UnlinkAll()"},
    {"TxtSpeak(", "text, is file, is markup", "the channel's result", "while the text is spoken", "TxtSpeak(\"hello\", 0, 0)"},
    {"Sleep(", "seconds", "0", "for seconds (fractions allowed), ended early by a hang-up or a stop; Sleep(0) until the call ends or the system stops", "Sleep(0.5)"},
    // Sound card and display
    {"PcPlay(", "file, mode", "the channel's result", "mode 0: while it plays; negative: no; positive: loops without waiting", "PcPlay(\"welcome\", 0)"},
    {"PcPlayNumber(", "value, kind", "as PlayNumber(", "while the reading plays", "PcPlayNumber(\"12\", 0)"},
    {"PcGetKeys(", "var keys, max length, time-out seconds", "the number of characters; -1 on the time-out, -2 when the call ended or the script is closing",
     "until the keys, the time-out or the end", "PcGetKeys(k, 4, 10)"},
    {"DispInfo(", "column, text", "0; -1 for a negative line", "", "DispInfo(0, \"menu\")"},
    // Strings and time
    {"Type(", "value, var type", "the type: 0 none, 1 text, 2 integer, 3 float, 4 map, 5 function", "", "Type(x, t)"},
    {"Int(", "value, var n", "the value as an integer (texts read like atol, \"0x\" as hex)", "", "Int(n, n)"},
    {"GetTick(", "var tick", "the millisecond tick count", "", "GetTick(t0)"},
    {"Time(", "", "the seconds since 1970", "", "now = Time()"},
    // Files and system
    {"Print(", "value", "0; -1 when no output can be opened", "", "Print(\"call \" + n)"},
    {"SetPrintTo(", "file", "0; \"\" prints to standard output", "", "SetPrintTo(\"\")"},
    {"SetMaxTalkTime(", "seconds", "the stored maximum (60 or more; 1-59 count as 60; 0 none)", "", "SetMaxTalkTime(600)"},
    {"FileCopy(", "from, to", "0; -4 when it fails", "", "FileCopy(\"a.wav\", \"b.wav\")"},
    {"MakeDir(", "path", "0; -1 when it fails", "", "MakeDir(\"calls\")"},
    // Databases and network
    {"DbOpen(", "kind, a1, a2, a3, a4, var handle", "the handle (also stored); -1 when no slot is free, -2 for a bad kind or a failed connection", "while connecting",
     "DbOpen(4, \"Driver=SQLite3;Database=shop.db\", \"\", \"\", \"\", h)"},
    {"DbExec(", "handle, sql", "0 or a count on success; negative on failure (-1 bad handle, -2 empty slot)", "while the statement runs", "DbExec(h, \"select * from t\")"},
    {"DbGetField(", "handle, column, row, var value", "non-negative with the value stored; -1 unknown column, -2 row out of range (rows from 1, columns by name or from 0)", "", "DbGetField(h, \"name\", 1, v)"},
    {"Http(", "method, url, body, content type, var answer body, var answer head", "the length of the answer's body; -1 connection failed, -2 sending failed",
     "until the answer arrives or the request fails", "Http(\"GET\", \"http://127.0.0.1:8080/rate\", \"\", \"\", b, hd)"},
    // Call records
    {"SetCallField(", "name, value", "0; -1 when the line has no call in progress, records are off, the name is empty or the call has 32 fields", "",
     "SetCallField(\"account\", acct)"},
};
// clang-format on

struct Family {
    int group;
    const char* title;
    const char* page;  // where the family is told at length
};

constexpr Family kFamilies[] = {
    {engine::kGroupLineSettings, "Line settings", "telephony-builtins.md"},
    {engine::kGroupTelephonyAndMedia, "Telephony and media", "telephony-builtins.md"},
    {engine::kGroupSoundCardAndDisplay, "Sound card and display", "sound-card.md"},
    {engine::kGroupStringsAndTime, "Strings, numbers and time", "builtins-strings.md"},
    {engine::kGroupFilesAndSystem, "Files and system", "files-and-programs.md"},
    {engine::kGroupDatabase, "Databases", "databases.md"},
    {engine::kGroupNetwork, "Network", "network.md"},
    {engine::kGroupMessagesAndAcd, "Messages and ACD lists", "coordination.md"},
    {engine::kGroupSharedMemory, "Shared memory and inter-line calls", "coordination.md"},
    {engine::kGroupCallRecords, "Call records", "call-records.md"},
};

std::string Cell(const char* text) {
    std::string out;
    for (const char* p = text; *p != 0; ++p) out += *p == '|' ? std::string("\\|") : std::string(1, *p);
    return out;
}

}  // namespace

std::span<const BuiltinDoc> BuiltinDocs() { return kDocs; }

int CountDocArguments(const char* args) {
    if (args == nullptr || *args == 0) return 0;
    int count = 1;
    for (const char* p = args; *p != 0; ++p)
        if (*p == ',') ++count;
    return count;
}

std::string BuiltinReferenceMarkdown() {
    std::map<std::string, const BuiltinDoc*> docs;
    for (const BuiltinDoc& d : kDocs) docs[d.name] = &d;
    std::string out =
        "# Built-in reference\n\n"
        "Generated by `windrelle builtins` from the keyword table the compiler and `windrelle "
        "check` use, so the argument counts here are the ones `check` enforces; do not edit by "
        "hand. Every built-in is a statement `Name(arguments)`; its result goes to `_retVal` "
        "(or to `x` in `x = Name(...)`). \"var\" marks an argument that must be a variable: "
        "the built-in stores into it. A built-in that waits holds its line until the reason "
        "given ends, a hang-up or a stop of the system (see `run-loop.md`). Built-ins without a "
        "description here are told in the family's page.\n\n"
        "A call cannot be part of an expression: `n = r + GetTick(t)` is two statements, "
        "`GetTick(t)` then `n = r + t`. A right side with more than one operator ends with "
        "`;` (`x = a + b + c;`).\n";
    for (const Family& family : kFamilies) {
        out += std::string("\n## ") + family.title + "\n\nMore in [" + family.page + "](" +
               family.page + ").\n\n| built-in | arguments | result | waits | example |\n"
               "|---|---|---|---|---|\n";
        for (const engine::TagKeyword& k : engine::KeywordTable()) {
            if (k.index < engine::kFirstBuiltinKeyword || k.group != family.group) continue;
            const std::string name(k.Name());
            auto found = docs.find(name);
            if (found == docs.end()) {
                out += "| `" + name + "` | " + std::to_string(k.argc) + (k.argc == 1 ? " argument" : " arguments") +
                       " | | | |\n";
                continue;
            }
            const BuiltinDoc& d = *found->second;
            out += "| `" + name + "` | " + (*d.args != 0 ? Cell(d.args) : std::string("none")) + " | " +
                   Cell(d.result) + " | " + (*d.waits != 0 ? Cell(d.waits) : std::string("no")) +
                   " | `" + Cell(d.example) + "` |\n";
        }
    }
    return out;
}

}  // namespace app
