// Call-flow test files (docs/flow-tests.md): a script, the fixtures it needs, and flows,
// each a list of calls with their steps in order.
//
//     script demo.kvs
//     flow choice 1 reads the balance
//     call 8001 114
//     expect prompt menu
//     press 1
//     expect prompt balance
//     expect hangup
//
// One statement per line; blank lines and lines starting with "#" are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

struct FlowStep {
    enum class Kind {
        kCall,          // call [CALLER [CALLED]]: the next call rings
        kExpectAnswer,  // expect answer
        kExpectPrompt,  // expect prompt NAME: Play( of NAME as the script gave it
        kExpectFile,    // expect file PATH: a prompt that resolved to PATH
        kExpectSpeech,  // expect speech TEXT
        kExpectNumber,  // expect number UNIT...: the unit prompts of a number reading
        kExpectKeys,    // expect keys: the line waits for keys
        kExpectDial,    // expect dial NUMBER
        kExpectPrint,   // expect print TEXT
        kExpectText,    // expect text TEXT: user text shown in the line's row
        kExpectHangup,  // expect hangup: the script hangs up
        kPress,         // press KEYS [after SECONDS]
        kAnswer,        // answer: the dialled party answers
        kRefuse,        // refuse busy|error: the dialled party refuses
        kHangup,        // hangup: the caller hangs up
    };
    Kind kind = Kind::kCall;
    std::string text;                // the name, file, text, number, keys
    std::vector<std::string> words;  // call: caller, called; number: the units
    int64_t afterMs = 0;             // press ... after SECONDS
    int fileLine = 0;                // where it stands in the test file
    std::string source;              // the line as written

    bool IsExpectation() const;
};

struct FlowCase {
    std::string name;
    int fileLine = 0;
    std::vector<FlowStep> steps;
};

struct FlowSqlite {
    std::string database;  // the file the script opens, made afresh
    std::string sqlFile;   // SQL statements it is made from
};

struct FlowHttpAnswer {
    std::string host;  // a loopback address the stub listens on
    int port = 0;
    std::string path;  // the request path the answer is for ("/balance")
    int status = 200;
    std::string body;
};

struct FlowSuite {
    std::string file;     // the test file
    std::string baseDir;  // where the flows run: the test file's directory, or its workdir
                          // (scripts, prompts and fixtures are named from there)
    std::string script;
    int line = 0;
    std::string charset;  // "UTF-8" or "GBK"; empty: as configured
    // The local time the flows' virtual clock starts at (start YYYY-MM-DD HH:MM:SS), so
    // that what a script reads of the time is the same every run.
    std::string start = "2026-01-05 09:00:00";
    std::vector<FlowSqlite> sqlite;
    std::vector<FlowHttpAnswer> http;
    std::vector<FlowCase> cases;
};

// The start time text as seconds since the epoch (local time); false when it is not one.
bool FlowStartSeconds(const std::string& text, int64_t& seconds);

// Reads a test file. false (and error "FILE:LINE: why") when it cannot be used.
bool ReadFlowFile(const std::string& file, FlowSuite& suite, std::string& error);
// The same from text, for tests.
bool ParseFlowText(const std::string& text, const std::string& file, FlowSuite& suite,
                   std::string& error);

}  // namespace app
