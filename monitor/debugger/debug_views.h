// What a debugger page shows of a line's interpreter, as plain data: the statement trees
// (one node per operation, indented by block level), the variable grids, the call stack,
// the variable query and the variables a statement uses.
//
// Two kinds of reading, by what may change under them:
//   - Statement trees read what the compiler fixed (source texts, indices, block links):
//     any thread may build them while the instance cannot be deleted.
//   - Variable views read cell values, which the line's thread writes as it runs (and
//     `Eval(` may even add cells): they are taken only on the line's own thread, between
//     two statements or while it waits paused (TakeSnapshot). Other threads read copies.
//
// Texts are in the system's code page (GBK), as the cells hold them; the web layer
// converts them for the page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace engine {
class TagOper;
class TagTelBasic;
class TagVar;
}  // namespace engine

namespace monitor {

// ---- statement trees

struct StatementNode {
    int level = 0;     // block level: the indentation
    std::string text;  // source text, two blanks, "[index:line owner]" or "[..:..]"
    bool breakpoint = false;
};

// One function's run of nodes in the right tree.
struct FunctionNodes {
    std::string name;
    std::string definition;  // the definition text
    int base = 0;            // index of its first node in the tree
    int count = 0;
};

struct StatementTrees {
    std::vector<StatementNode> left;   // the main script's operations
    std::vector<StatementNode> right;  // the operations of every function, one after another
    std::vector<FunctionNodes> functions;
};

// The operations of a main instance and of its functions, listed once on the thread that
// built the instance, before it runs: a running line may add and remove a statement of
// its own (`RunLine(`), so other threads never walk the instance's lists, only this copy.
// The operations themselves stay where they are until the instance is deleted.
struct OperationIndex {
    struct Function {
        engine::TagTelBasic* instance = nullptr;
        std::string name;
        std::string definition;
        std::vector<engine::TagOper*> ops;
    };
    std::vector<engine::TagOper*> main;
    std::vector<Function> functions;
};
OperationIndex IndexOperations(engine::TagTelBasic& main);

// The node text of op: its source text, two blanks, then "[%d:%d %d]" (index, source line,
// block owner index or -1), or "[%d:%d %d:%d]" with the block link's index for braces,
// break and continue that have one.
std::string NodeText(const engine::TagOper& op);
// The trees, breakpoints as they are now.
StatementTrees BuildTrees(const OperationIndex& index);
// The operation that node of the left or right tree stands for, and for the right tree its
// function; null when the node is outside the tree.
engine::TagOper* NodeOperation(const OperationIndex& index, bool rightTree, int node,
                               const OperationIndex::Function** function = nullptr);
// The index of function's first node in the right tree, or -1.
int FunctionBase(const OperationIndex& index, const engine::TagTelBasic& function);

// ---- variables

enum class VarKind : char { kParameter = 'p', kConstant = 'c', kVariable = 'v' };

struct VarRow {
    VarKind kind = VarKind::kVariable;
    std::string no;  // "0p", "3c", "0"; empty for cells the grid leaves out
    std::string name;
    std::string value;  // the grid's text form
    std::string text;   // the value's text form (strings unquoted, maps as their text)
    std::string note;   // the cell's description ("参数" for parameters)
    int type = 0;       // the cell's type code
    bool shown = true;  // false: not in the grid (function constants, "__" names)
};

// The cells of one instance as they were when the copy was taken.
struct InstanceVars {
    std::string name;          // "_main_" or the function name
    std::string definition;    // the function's definition text, "_main_" for the main script
    std::vector<VarRow> rows;  // parameters, named constants, variables, in grid order
};

// A line's variables at one moment (taken on the line's thread).
struct VarSnapshot {
    InstanceVars main;
    bool hasFunction = false;             // a function was being executed
    InstanceVars function;                // the function being executed
    std::vector<InstanceVars> callStack;  // the function being executed, then its callers
};

// The grid's text of a value: strings and functions quoted, integers and map handles as
// numbers, floats as reals, anything else "NULL". At most kMaxValueText bytes are kept
// (a cut text ends with "...").
std::string GridValue(const engine::TagVar& cell);
constexpr size_t kMaxValueText = 4096;
// The named cells of instance as grid rows.
InstanceVars ReadInstanceVars(engine::TagTelBasic& instance);
// On the line's thread only: the variables of main, of the function it executes and the
// call stack (at most kMaxCallStack entries).
VarSnapshot TakeSnapshot(engine::TagTelBasic& main);
constexpr int kMaxCallStack = 31;

// The variable query: "参数: ", "常量: " or "变量: " followed by the type name, with the
// note and the value; found false and the kind "变量名不存在." when there is no such name.
struct VarQuery {
    bool found = false;
    std::string kind;
    std::string note;
    std::string value;
};
VarQuery QueryVariable(const InstanceVars& vars, std::string_view name);

// The names statementText uses (the expression tokenizer's names, the comment cut off),
// each once, in order.
std::vector<std::string> StatementNames(std::string_view statementText);
// "name: value" lines (joined by line feeds) for each name of the statement found in
// vars, or failing that in mainVars.
std::string StatementVariables(std::string_view statementText, const InstanceVars& vars,
                               const InstanceVars& mainVars);

}  // namespace monitor
