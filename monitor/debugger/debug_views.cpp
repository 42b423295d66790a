// The statement trees and variable views of a debugger page (see debug_views.h).
#include "monitor/debugger/debug_views.h"

#include <cstdio>
#include <cstring>

#include "engine/expression_tokens.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"
#include "engine/variable_table.h"

namespace monitor {
namespace {

// Only block-open, block-close and the 'b' and 'o' kinds carry a link index, and only when
// blockLink is set.
bool HasLinkIndex(const engine::TagOper& op) {
    if (op.blockLink == nullptr) return false;
    return op.kind == '{' || op.kind == '}' || op.kind == 'b' || op.kind == 'o';
}

// Adds one node per operation in operation order, so the node's position is the operation's
// position. The breakpoint flag is any nonzero Breakpoint().
void AppendNodes(const std::vector<engine::TagOper*>& ops, std::vector<StatementNode>& nodes) {
    for (const engine::TagOper* op : ops) {
        StatementNode node;
        node.level = op->blockLevel;
        node.text = NodeText(*op);
        node.breakpoint = op->Breakpoint() != 0;
        nodes.push_back(std::move(node));
    }
}

// The pointers are borrowed from the instance's owned operations. They stay valid only while the
// instance keeps those operations.
std::vector<engine::TagOper*> OpsOf(engine::TagTelBasic& instance) {
    std::vector<engine::TagOper*> ops;
    ops.reserve(instance.Operations().size());
    for (const auto& op : instance.Operations())
        ops.push_back(op.get());
    return ops;
}

// Keeps at most kMaxValueText bytes of text.
std::string Bounded(std::string text) {
    // Text longer than the limit is cut and "..." is added, so the result can be up to
    // kMaxValueText + 3 bytes.
    if (text.size() > kMaxValueText) {
        text.resize(kMaxValueText);
        text += "...";
    }
    return text;
}

// value holds the short grid form, while text holds the bounded full text that StatementVariables
// prints. The description becomes the note only when it is non-null.
VarRow RowOf(const engine::TagVar& cell, VarKind kind, std::string no, std::string name) {
    VarRow row;
    row.kind = kind;
    row.no = std::move(no);
    row.name = std::move(name);
    row.value = GridValue(cell);
    row.type = cell.Type();
    row.text = Bounded(cell.ToText());
    if (const char* note = cell.Description()) row.note = note;
    return row;
}

const VarRow* FindRow(const InstanceVars& vars, std::string_view name) {
    // Parameters first, then constants, then variables: the rows are in that order.
    for (const VarRow& row : vars.rows)
        if (row.name == name) return &row;
    return nullptr;
}

}  // namespace

std::string NodeText(const engine::TagOper& op) {
    char tail[96];
    const int owner = op.blockOwner != nullptr ? op.blockOwner->index : -1;
    if (HasLinkIndex(op)) {
        std::snprintf(tail, sizeof tail, "  [%d:%d %d:%d]", op.index, op.sourceLine, owner,
                      op.blockLink->index);
    } else {
        std::snprintf(tail, sizeof tail, "  [%d:%d %d]", op.index, op.sourceLine, owner);
    }
    return op.sourceText + tail;
}

// The function order taken from main.Functions() fixes the right-tree numbering. BuildTrees,
// NodeOperation and FunctionBase must all be given the same index.
OperationIndex IndexOperations(engine::TagTelBasic& main) {
    OperationIndex index;
    index.main = OpsOf(main);
    for (const auto& function : main.Functions()) {
        OperationIndex::Function f;
        f.instance = function.get();
        f.name = function->InstanceName();
        f.definition = function->DefinitionText();
        f.ops = OpsOf(*function);
        index.functions.push_back(std::move(f));
    }
    return index;
}

// base is the running count of right-tree nodes already written. For example, function A with 4
// operations and B with 3 give A base 0 count 4, and B base 4 count 3.
StatementTrees BuildTrees(const OperationIndex& index) {
    StatementTrees trees;
    AppendNodes(index.main, trees.left);
    for (const OperationIndex::Function& f : index.functions) {
        FunctionNodes group;
        group.name = f.name;
        group.definition = f.definition;
        group.base = static_cast<int>(trees.right.size());
        AppendNodes(f.ops, trees.right);
        group.count = static_cast<int>(trees.right.size()) - group.base;
        trees.functions.push_back(std::move(group));
    }
    return trees;
}

// A right-tree node number is walked down by subtracting each function's count. With A of 4 and B
// of 3, node 5 gives B's operation 1 and sets *function to B. For the left tree, or when nothing
// is found, *function is left untouched.
engine::TagOper* NodeOperation(const OperationIndex& index, bool rightTree, int node,
                               const OperationIndex::Function** function) {
    if (node < 0) return nullptr;
    if (!rightTree)
        return static_cast<size_t>(node) < index.main.size() ? index.main[static_cast<size_t>(node)]
                                                             : nullptr;
    for (const OperationIndex::Function& f : index.functions) {
        const int count = static_cast<int>(f.ops.size());
        if (node < count) {
            if (function != nullptr) *function = &f;
            return f.ops[static_cast<size_t>(node)];
        }
        node -= count;
    }
    return nullptr;
}

// The inverse of NodeOperation's walk: it gives the first right-tree node of the function, or -1
// when the instance is not indexed.
int FunctionBase(const OperationIndex& index, const engine::TagTelBasic& function) {
    int base = 0;
    for (const OperationIndex::Function& f : index.functions) {
        if (f.instance == &function) return base;
        base += static_cast<int>(f.ops.size());
    }
    return -1;
}

// Strings are bounded and function values are quoted. A map shows its handle number, and any other
// type shows NULL.
std::string GridValue(const engine::TagVar& cell) {
    switch (cell.Type()) {
        case engine::kTypeString:
            return Bounded(cell.ToText(true));
        case engine::kTypeFunction:
            return "\"" + cell.ToText() + "\"";
        case engine::kTypeInt:
            return std::to_string(cell.IntField());
        case engine::kTypeMap:
            return std::to_string(cell.MapHandle());
        case engine::kTypeFloat:
            return cell.ToText();
        default:
            return "NULL";
    }
}

// Rows are ordered parameters, then constants, then variables; variables are gathered apart and
// appended last, which FindRow relies on. Parameters are numbered "0p", "1p" and so on, and a
// fixed note replaces their description.
InstanceVars ReadInstanceVars(engine::TagTelBasic& instance) {
    InstanceVars vars;
    vars.name = instance.InstanceName();
    vars.definition = instance.IsFunction() ? instance.DefinitionText() : "_main_";
    engine::VariableTable& table = instance.Variables();
    if (instance.IsFunction()) {
        for (int i = 0; i < table.ParameterCount(); ++i) {
            VarRow row = RowOf(table.Parameter(i), VarKind::kParameter, std::to_string(i) + "p",
                               table.ParameterName(i));
            row.note = "参数";
            vars.rows.push_back(std::move(row));
        }
    }
    std::vector<VarRow> variables;
    int constants = 0;
    int shownVariables = 0;
    for (size_t i = 0; i < table.Size(); ++i) {
        const engine::TagVar& cell = table.At(i);
        const char* name = cell.Name();
        if (cell.IsReadOnly()) {
            // Every read-only cell takes a constant index, even an unnamed one that is skipped. So
            // for read-only cells "" and "PI", PI is numbered "1c".
            const int index = constants++;
            if (name[0] == '\0') continue;
            VarRow row = RowOf(cell, VarKind::kConstant, std::to_string(index) + "c", name);
            row.shown = cell.Type() != engine::kTypeFunction;
            if (!row.shown) row.no.clear();
            vars.rows.push_back(std::move(row));
        } else {
            if (name[0] == '\0') continue;
            // Variables whose names start with "__" are hidden and get no number. The shown ones
            // are numbered 0, 1, 2 and so on without gaps.
            const bool shown = std::strncmp(name, "__", 2) != 0;
            VarRow row = RowOf(cell, VarKind::kVariable,
                               shown ? std::to_string(shownVariables++) : std::string(), name);
            row.shown = shown;
            variables.push_back(std::move(row));
        }
    }
    for (VarRow& row : variables)
        vars.rows.push_back(std::move(row));
    return vars;
}

VarSnapshot TakeSnapshot(engine::TagTelBasic& main) {
    VarSnapshot snapshot;
    snapshot.main = ReadInstanceVars(main);
    // The function grid is filled only when the shown instance exists, is not main and is a
    // function.
    engine::TagTelBasic* shown = main.ShownFunction();
    if (shown != nullptr && shown != &main && shown->IsFunction()) {
        snapshot.hasFunction = true;
        snapshot.function = ReadInstanceVars(*shown);
    }
    // The function being executed, then whoever called it, up to the main script. A
    // recursive call reuses its instance, so the chain is cut at the bound.
    engine::TagTelBasic* entry = snapshot.hasFunction ? shown : &main;
    while (entry != nullptr && static_cast<int>(snapshot.callStack.size()) < kMaxCallStack) {
        // Entries that are main or the shown function reuse the grids already read. Any other
        // caller is read fresh.
        snapshot.callStack.push_back(entry == &main   ? snapshot.main
                                     : entry == shown ? snapshot.function
                                                      : ReadInstanceVars(*entry));
        // The loop stops after pushing the first non-function instance, so the main script is the
        // last entry when the bound is not reached first.
        if (!entry->IsFunction()) break;
        entry = entry->Caller();
    }
    return snapshot;
}

VarQuery QueryVariable(const InstanceVars& vars, std::string_view name) {
    VarQuery query;
    const VarRow* row = FindRow(vars, name);
    // For an unknown name, found stays false, kind holds a fixed message, and note and value stay
    // empty.
    if (row == nullptr) {
        query.kind = "变量名不存在.";
        return query;
    }
    query.found = true;
    // The kind is a prefix chosen by the row's kind followed by the type's name.
    const char* kind = row->kind == VarKind::kParameter  ? "参数: "
                       : row->kind == VarKind::kConstant ? "常量: "
                                                         : "变量: ";
    query.kind = std::string(kind) + engine::TagVar::TypeName(row->type);
    query.note = row->note;
    query.value = row->value;
    return query;
}

std::vector<std::string> StatementNames(std::string_view statementText) {
    // The comment goes first: a "//" outside a string literal starts it.
    bool inString = false;
    size_t end = statementText.size();
    // A backslash inside a string skips the next character, so an escaped quote does not end the
    // string. For example, a = "x//y" // c is cut at the second "//". The loop stops one character
    // early because "//" needs two.
    for (size_t i = 0; i + 1 < statementText.size(); ++i) {
        const char c = statementText[i];
        if (c == '\\' && inString) {
            ++i;
        } else if (c == '"') {
            inString = !inString;
        } else if (!inString && c == '/' && statementText[i + 1] == '/') {
            end = i;
            break;
        }
    }
    std::vector<std::string> names;
    const engine::TokenizeResult result = engine::Tokenize(statementText.substr(0, end));
    for (const engine::TagToken& token : result.tokens) {
        if (token.form != engine::OperandForm::kName) continue;
        // Names are kept once each, in first-seen order.
        bool seen = false;
        for (const std::string& n : names)
            seen = seen || n == token.text;
        if (!seen) names.push_back(token.text);
    }
    return names;
}

std::string StatementVariables(std::string_view statementText, const InstanceVars& vars,
                               const InstanceVars& mainVars) {
    std::string text;
    // Each name is looked up in the instance's grid, then in the main grid unless the two are the
    // same object. Names found in neither are skipped.
    for (const std::string& name : StatementNames(statementText)) {
        const VarRow* row = FindRow(vars, name);
        if (row == nullptr && &vars != &mainVars) row = FindRow(mainVars, name);
        if (row == nullptr) continue;
        // Lines have the form "name: text" and are joined by '\n'. The result is empty when no
        // name is found.
        if (!text.empty()) text += '\n';
        text += name + ": " + row->text;
    }
    return text;
}

}  // namespace monitor
