// What the call-flow tests reached of a script: how often each statement line ran, and
// for every `if(` / `else if(` which of its two ways was taken and for every `switch(`
// which of its cases. Fed by the run observer of the flow runs; reports as text and as an
// HTML page with the script's lines coloured.
//
// Lines are counted by their number in the script's file. Statements that an `#include`
// brought in carry the line numbers of their own file, so the report of a script with
// includes says so and its figures mix the files.
//
// Threads: the line's script thread feeds it; reports are made after the runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace engine {
class TagOper;
class TagTelBasic;
}  // namespace engine

namespace app {

class FlowCoverage {
  public:
    // Takes note of the statement lines of a compiled script (main instance and its
    // functions), so that lines that never run are known. Once per run.
    void AddProgram(engine::TagTelBasic& main);
    // An operation is about to run in instance.
    void OnOperation(engine::TagTelBasic& instance, const engine::TagOper& op);
    // The run ended: a branch statement run last gets no outcome.
    void EndRun() { pending_.clear(); }

    struct Branch {
        std::string what;  // "true", "false", "case(2)", "default()", "no case"
        uint64_t taken = 0;
    };
    struct Line {
        uint64_t runs = 0;
        bool statement = false;        // holds a statement of the script
        std::vector<Branch> branches;  // of an if( / else if( / switch(
    };

    const std::string& File() const { return file_; }
    const std::map<int, Line>& Lines() const { return lines_; }
    // Statement lines and those that ran; branches and those taken.
    void Totals(int& statements, int& ran, int& branches, int& taken) const;

    // "file: N of M statement lines ran, ..." then the lines never run and the branches
    // never taken, with the script's text.
    std::string TextReport(const std::vector<std::string>& scriptLines) const;
    // A whole HTML page: every line of the script, coloured by how it ran.
    std::string HtmlReport(const std::vector<std::string>& scriptLines) const;

  private:
    struct Pending {
        const engine::TagOper* op = nullptr;
        engine::TagTelBasic* instance = nullptr;
    };
    void Resolve(const Pending& branch, const engine::TagOper& next);
    Branch& BranchOf(int line, const std::string& what);

    std::string file_;
    bool hasIncludes_ = false;
    std::map<int, Line> lines_;
    std::map<const engine::TagTelBasic*, Pending> pending_;  // a branch waiting for its outcome
};

}  // namespace app
