// Statement and branch coverage of the call-flow tests.
#include "app/flow_coverage.h"

#include <algorithm>
#include <cstdio>

#include "engine/keyword_table.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"

namespace app {
namespace {

namespace Kind = engine::KeywordKind;

// An else-if has the same true/false branches as an if, and is counted the same way.
bool IsIf(const engine::TagOper& op) { return op.kind == Kind::kIf || op.kind == Kind::kElseIf; }

// Escapes the four characters that could end text or a double-quoted attribute in the HTML report.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// number is 1-based. Numbers outside the script, such as those of included files, give "".
std::string LineText(const std::vector<std::string>& lines, int number) {
    return number >= 1 && static_cast<size_t>(number) <= lines.size() ? lines[number - 1] : "";
}

// The case( and default( statements of the switch at index at, in order: those of its
// own block (the shallowest ones between its braces).
std::vector<const engine::TagOper*> CasesOf(engine::TagTelBasic& instance, int at) {
    std::vector<const engine::TagOper*> cases;
    auto& ops = instance.Operations();
    const size_t open = static_cast<size_t>(at) + 1;
    // Without an open block right after the switch there are no cases. An unlinked block runs to
    // the end of the operations.
    if (open >= ops.size() || ops[open]->kind != Kind::kOpenBlock) return cases;
    const engine::TagOper* close = ops[open]->blockLink;
    const size_t end = close != nullptr ? static_cast<size_t>(close->index) : ops.size();
    // The shallowest level among the cases is the switch's own, so the cases of a nested switch,
    // which sit deeper, are left out.
    int level = INT32_MAX;
    for (size_t i = open + 1; i < end && i < ops.size(); ++i)
        if (ops[i]->kind == Kind::kCase || ops[i]->kind == Kind::kDefault)
            level = std::min(level, ops[i]->blockLevel);
    for (size_t i = open + 1; i < end && i < ops.size(); ++i)
        if ((ops[i]->kind == Kind::kCase || ops[i]->kind == Kind::kDefault) &&
            ops[i]->blockLevel == level)
            cases.push_back(ops[i].get());
    return cases;
}

std::string CaseName(const engine::TagOper& op, const std::vector<std::string>* lines) {
    (void)lines;
    return op.kind == Kind::kDefault ? "default" : "case at line " + std::to_string(op.sourceLine);
}

}  // namespace

// Finds or adds a branch by name with zero taken, and creates the line's entry if it is missing.
// The reference points into a vector, so use it before the next BranchOf on the same line.
FlowCoverage::Branch& FlowCoverage::BranchOf(int line, const std::string& what) {
    std::vector<Branch>& list = lines_[line].branches;
    for (Branch& b : list)
        if (b.what == what) return b;
    list.push_back(Branch{what, 0});
    return list.back();
}

// Registers every statement line and every expected branch with zero counts, so parts that never
// run still appear in the reports. The main script and each function are walked, and operations on
// the same source line merge into one line. Only the first program's file name is kept.
void FlowCoverage::AddProgram(engine::TagTelBasic& main) {
    if (file_.empty()) file_ = main.FileName();
    if (main.IncludedFiles().size() > 1) hasIncludes_ = true;  // the first is the script
    std::vector<engine::TagTelBasic*> instances{&main};
    for (auto& f : main.Functions()) instances.push_back(f.get());
    for (engine::TagTelBasic* instance : instances) {
        for (auto& op : instance->Operations()) {
            // An else only marks where the other part begins: a jump never stops on it.
            if (op->sourceLine <= 0 || op->kind == Kind::kElse) continue;
            Line& line = lines_[op->sourceLine];
            line.statement = true;
            if (IsIf(*op)) {
                BranchOf(op->sourceLine, "true");
                BranchOf(op->sourceLine, "false");
            } else if (op->kind == Kind::kSwitch) {
                for (const engine::TagOper* c : CasesOf(*instance, op->index))
                    BranchOf(op->sourceLine, CaseName(*c, nullptr));
            }
        }
    }
}

// Called with the first operation that ran in the same instance after an if or switch. For an if
// at index 10, next 11 means true and anything else false.
void FlowCoverage::Resolve(const Pending& branch, const engine::TagOper& next) {
    const engine::TagOper& op = *branch.op;
    auto& ops = branch.instance->Operations();
    if (IsIf(op)) {
        if (next.index == op.index + 1) {
            BranchOf(op.sourceLine, "true").taken++;
            return;
        }
        BranchOf(op.sourceLine, "false").taken++;
        // The chain's else-if conditions were tested inside the if: those between it and
        // where the run went on were false, and the one whose block it entered was true.
        if (next.index <= op.index) return;
        // Each else-if of the same chain passed on the way counts as run. The one whose block the
        // run entered is true, the rest false. Example: if at 10, else-ifs at 13 and 16, next 17
        // gives 13 false and 16 true.
        for (int i = op.index + 1; i < next.index && static_cast<size_t>(i) < ops.size(); ++i) {
            const engine::TagOper& e = *ops[static_cast<size_t>(i)];
            if (e.kind != Kind::kElseIf || e.blockLevel != op.blockLevel) continue;
            lines_[e.sourceLine].runs++;
            BranchOf(e.sourceLine, e.index + 1 == next.index ? "true" : "false").taken++;
        }
        return;
    }
    // A switch: the case whose part the run went into, or none.
    const std::vector<const engine::TagOper*> cases = CasesOf(*branch.instance, op.index);
    const engine::TagOper* hit = nullptr;
    // The case taken is the last one at or before next.
    for (const engine::TagOper* c : cases)
        if (c->index <= next.index && next.index > op.index) hit = c;
    // A case counts only when next lies strictly inside the switch's block. A jump past the block,
    // or a switch with no cases, records "no case".
    const bool inside = !cases.empty() && next.index > op.index &&
                        ops[static_cast<size_t>(op.index) + 1]->blockLink != nullptr &&
                        next.index < ops[static_cast<size_t>(op.index) + 1]->blockLink->index;
    if (hit != nullptr && inside) {
        BranchOf(op.sourceLine, CaseName(*hit, nullptr)).taken++;
    } else {
        BranchOf(op.sourceLine, "no case").taken++;
    }
}

void FlowCoverage::OnOperation(engine::TagTelBasic& instance, const engine::TagOper& op) {
    // The earlier if or switch of this instance is resolved first, and only then is op counted
    // and, if it branches, made pending. This lets consecutive ifs chain, each resolved by the one
    // after it.
    auto found = pending_.find(&instance);
    if (found != pending_.end()) {
        Resolve(found->second, op);
        pending_.erase(found);
    }
    if (op.sourceLine > 0) lines_[op.sourceLine].runs++;
    if (IsIf(op) || op.kind == Kind::kSwitch) pending_[&instance] = Pending{&op, &instance};
}

// Statements are counted per source line, not per operation. Branches are counted on every line in
// the record.
void FlowCoverage::Totals(int& statements, int& ran, int& branches, int& taken) const {
    statements = ran = branches = taken = 0;
    for (const auto& [number, line] : lines_) {
        if (line.statement) {
            ++statements;
            if (line.runs > 0) ++ran;
        }
        for (const Branch& b : line.branches) {
            ++branches;
            if (b.taken > 0) ++taken;
        }
    }
}

// scriptLines gives the text shown after each line number. Lines from included files are counted
// but show empty text.
std::string FlowCoverage::TextReport(const std::vector<std::string>& scriptLines) const {
    int statements = 0, ran = 0, branches = 0, taken = 0;
    Totals(statements, ran, branches, taken);
    std::string out = "coverage of " + file_ + ": " + std::to_string(ran) + " of " +
                      std::to_string(statements) + " statement lines ran, " +
                      std::to_string(taken) + " of " + std::to_string(branches) +
                      " branches taken\n";
    if (hasIncludes_) out += "  (the script has #include files: their lines are counted in)\n";
    std::string never;
    std::string untaken;
    for (const auto& [number, line] : lines_) {
        const std::string where = "  " + file_ + "(" + std::to_string(number) + "): ";
        if (line.statement && line.runs == 0) never += where + LineText(scriptLines, number) + "\n";
        for (const Branch& b : line.branches)
            if (b.taken == 0)
                untaken += where + b.what + " never taken: " + LineText(scriptLines, number) + "\n";
    }
    if (!never.empty()) out += "lines never run:\n" + never;
    if (!untaken.empty()) out += "branches never taken:\n" + untaken;
    return out;
}

// The table follows the script's lines, so lines from included files are counted in the totals but
// get no row.
std::string FlowCoverage::HtmlReport(const std::vector<std::string>& scriptLines) const {
    int statements = 0, ran = 0, branches = 0, taken = 0;
    Totals(statements, ran, branches, taken);
    std::string out =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Coverage of " +
        Escaped(file_) +
        "</title>\n<style>body{font-family:sans-serif}table{border-collapse:collapse;"
        "font-family:monospace}td{padding:0 .6em;white-space:pre}.ran{background:#d7f5d7}"
        ".never{background:#f8d0d0}.partly{background:#fbeeb8}.n{color:#777;text-align:right}"
        "</style></head><body>\n<h1>Coverage of " +
        Escaped(file_) + "</h1>\n<p>" + std::to_string(ran) + " of " +
        std::to_string(statements) + " statement lines ran; " + std::to_string(taken) + " of " +
        std::to_string(branches) +
        " branches taken. Green: ran; red: never ran; yellow: a branch never taken.</p>\n"
        "<table>\n<tr><th>line</th><th>runs</th><th>script</th><th>branches never taken</th></tr>\n";
    for (size_t i = 0; i < scriptLines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        auto found = lines_.find(number);
        std::string cls;
        std::string runs;
        std::string missing;
        // Lines with no statement get no class, an empty run count and no branch list.
        if (found != lines_.end() && found->second.statement) {
            const Line& line = found->second;
            runs = std::to_string(line.runs);
            for (const Branch& b : line.branches)
                if (b.taken == 0) missing += (missing.empty() ? "" : ", ") + b.what;
            // A line that never ran is red even when it has branches. One that ran with any branch
            // never taken is yellow, e.g. an if that was only ever true.
            cls = line.runs == 0 ? "never" : missing.empty() ? "ran" : "partly";
        }
        out += "<tr" + (cls.empty() ? std::string() : " class=\"" + cls + "\"") +
               "><td class=\"n\">" + std::to_string(number) + "</td><td class=\"n\">" + runs +
               "</td><td>" + Escaped(scriptLines[i]) + "</td><td>" + Escaped(missing) +
               "</td></tr>\n";
    }
    out += "</table>\n</body></html>\n";
    return out;
}

}  // namespace app
