// The debugger's JSON routes of the web console (see debug_routes.h).
#include "monitor/debugger/debug_routes.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_cfg.h"
#include "monitor/debugger/debug_pages.h"
#include "monitor/json_text.h"
#include "platform/code_page.h"

namespace monitor {
namespace {

// Every route starts with this prefix. HandleDebugRequest strips it and splits the rest at '/',
// and AddDebugRoutes registers it once for GET and once for POST.
constexpr std::string_view kPrefix = "/api/debug";

// Writes one variable grid as a JSON object with its name, its definition and a "rows" array. Rows
// whose shown flag is false are left out: function-typed constants and variables whose names start
// with "__". The array can therefore be shorter than vars.rows.
void AppendRows(std::string& out, const InstanceVars& vars) {
    JsonObject object;
    object.Gbk("name", vars.name).Gbk("definition", vars.definition);
    // The rows array is written as raw JSON text into the slot that Value returns, and it must be
    // finished before Close is called at the end.
    std::string& rows = object.Value("rows");
    rows += '[';
    bool first = true;
    for (const VarRow& row : vars.rows) {
        if (!row.shown) continue;
        // For rows A (shown), B (hidden) and C (shown) the output is [A,C] with one comma, because
        // a skipped row neither writes a comma nor clears first.
        if (!first) rows += ',';
        first = false;
        rows += JsonObject()
                    .Text("no", row.no)
                    .Gbk("name", row.name)
                    .Gbk("value", row.value)
                    .Gbk("note", row.note)
                    .Int("type", row.type)
                    .Close();
    }
    rows += ']';
    out += object.Close();
}

// A node's position in this array is its node number for the tree=…&node=… parameters. In the
// right tree the numbering runs on across all functions, as BuildTrees lays them out.
void AppendNodes(std::string& out, const std::vector<StatementNode>& nodes) {
    out += '[';
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (i > 0) out += ',';
        out += JsonObject()
                   .Int("level", nodes[i].level)
                   .Gbk("text", nodes[i].text)
                   .Bool("breakpoint", nodes[i].breakpoint)
                   .Close();
    }
    out += ']';
}

// ---- answers

WebResponse Json(std::string body, int status = 200) {
    // The status defaults to 200. The body is moved in, not copied.
    WebResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// Every error answer has the shape {"error": text} with the given status.
WebResponse Error(int status, std::string_view text) {
    return Json(JsonObject().Text("error", text).Close(), status);
}

// Maps a debugger result to an HTTP status. kAlreadyOpen counts as success here, next to kOk.
int StatusOf(DebugResult result) {
    switch (result) {
        case DebugResult::kOk:
        case DebugResult::kAlreadyOpen:
            return 200;
        case DebugResult::kDisabled:
        case DebugResult::kProtected:
            return 403;
        case DebugResult::kBadLine:
        case DebugResult::kNoPage:
            return 404;
        case DebugResult::kBadNode:
            return 400;
        case DebugResult::kNoInterpreter:
        case DebugResult::kNotPaused:
            return 409;
    }
    // Reached only for a value that no case names.
    return 500;
}

WebResponse Failed(DebugResult result) {
    return Error(StatusOf(result), DebugResultText(result));
}

// extra is spliced right after "ok":true, so it must begin with a comma. For example,
// ",\"opened\":true" gives {"ok":true,"opened":true}. Any result other than kOk drops extra and
// answers an error.
WebResponse Done(DebugResult result, std::string extra = {}) {
    if (result != DebugResult::kOk) return Failed(result);
    return Json("{\"ok\":true" + extra + "}");
}

// A decimal number of at most 7 digits, or -1.
int Number(std::string_view text) {
    // The 7-digit cap keeps the value at or below 9999999, so the int cannot overflow. Signs,
    // spaces and empty text all give -1. For example, "0042" gives 42 and "12a" gives -1.
    if (text.empty() || text.size() > 7) return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string Param(const WebRequest& request, const std::string& name) {
    // A missing parameter and an empty one both come back as "". So a missing auto or on is
    // treated like any value other than "1".
    auto it = request.params.find(name);
    return it != request.params.end() ? it->second : std::string();
}

// Answers the controller state from the process-wide page set. "pages" lists the line numbers that
// OpenLines reports, and "english" comes from the run configuration's language type.
WebResponse Controller() {
    TagCtrlPages& pages = TagCtrlPages::Instance();
    JsonObject body;
    body.Bool("enabled", pages.Enabled())
        .Bool("english", base::RunCfg().languageType)
        .Bool("autoRefresh", pages.AutoRefresh())
        .Int("lineCount", pages.LineCount())
        .Int("current", pages.CurrentLine());
    std::string& list = body.Value("pages");
    list += '[';
    const std::vector<int> lines = pages.OpenLines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) list += ',';
        list += std::to_string(lines[i]);
    }
    list += ']';
    return Json(body.Close());
}

// Answers one page's state. Any failure from State is turned into its error status through Failed.
WebResponse PageView(int line) {
    PageState state;
    const DebugResult result = TagCtrlPages::Instance().State(line, &state);
    if (result != DebugResult::kOk) return Failed(result);
    JsonObject body;
    body.Int("line", state.lineNo)
        .Text("caption", state.caption)
        .Gbk("script", state.scriptFile)
        .Bool("paused", state.paused)
        .Int("pauseCount", state.pauseCount)
        .Int("leftCurrent", state.leftCurrent)
        .Int("rightCurrent", state.rightCurrent)
        .Bool("rightIsCall", state.rightIsCall)
        .Bool("rightAfterCall", state.rightAfterCall)
        .Gbk("nested", state.nestedStatement)
        .Gbk("alert", state.alert)
        .Bool("autoRefresh", TagCtrlPages::Instance().AutoRefresh())
        .Int("snapshotSeq", state.snapshotSeq)
        .Bool("refreshPending", state.refreshPending);
    std::string& vars = body.Value("vars");
    // A page with no variable snapshot answers "vars": null. A snapshot with no shown function
    // answers "function": null.
    if (state.vars == nullptr) {
        vars += "null";
    } else {
        vars += "{\"main\":";
        AppendRows(vars, state.vars->main);
        vars += ",\"function\":";
        if (state.vars->hasFunction) {
            AppendRows(vars, state.vars->function);
        } else {
            vars += "null";
        }
        vars += '}';
    }
    return Json(body.Close());
}

// The left tree holds the main script's nodes and the right tree holds every function's nodes back
// to back. Each "functions" entry gives base and count, so a page can map a right-tree node to its
// function. For example, base 10 and count 5 cover nodes 10 to 14.
WebResponse TreeView(int line) {
    StatementTrees trees;
    const DebugResult result = TagCtrlPages::Instance().Trees(line, &trees);
    if (result != DebugResult::kOk) return Failed(result);
    JsonObject body;
    AppendNodes(body.Value("left"), trees.left);
    AppendNodes(body.Value("right"), trees.right);
    std::string& functions = body.Value("functions");
    functions += '[';
    for (size_t i = 0; i < trees.functions.size(); ++i) {
        const FunctionNodes& f = trees.functions[i];
        if (i > 0) functions += ',';
        functions += JsonObject()
                         .Gbk("name", f.name)
                         .Gbk("definition", f.definition)
                         .Int("base", f.base)
                         .Int("count", f.count)
                         .Close();
    }
    functions += ']';
    return Json(body.Close());
}

// Entries run from the function being executed out to the main script, in TakeSnapshot's order.
// With no snapshot the answer is an empty array, not an error.
WebResponse CallStackView(int line) {
    PageState state;
    const DebugResult result = TagCtrlPages::Instance().State(line, &state);
    if (result != DebugResult::kOk) return Failed(result);
    JsonObject body;
    body.Int("snapshotSeq", state.snapshotSeq).Bool("paused", state.paused);
    std::string& entries = body.Value("entries");
    entries += '[';
    if (state.vars != nullptr) {
        for (size_t i = 0; i < state.vars->callStack.size(); ++i) {
            if (i > 0) entries += ',';
            AppendRows(entries, state.vars->callStack[i]);
        }
    }
    entries += ']';
    return Json(body.Close());
}

// Looks a name up in one grid of the page's snapshot. If the right grid has no function, or the
// stack entry is out of range, the lookup runs against an empty grid and answers found:false
// instead of an error.
WebResponse QueryView(int line, const WebRequest& request) {
    PageState state;
    const DebugResult result = TagCtrlPages::Instance().State(line, &state);
    if (result != DebugResult::kOk) return Failed(result);
    const std::string grid = Param(request, "grid");
    // The name as typed in the page, in the system's code page.
    const std::string name = platform::Utf16ToGbk(platform::Utf8ToUtf16(Param(request, "name")));
    const InstanceVars* vars = nullptr;
    if (state.vars != nullptr) {
        // A missing grid parameter means the main grid.
        if (grid == "left" || grid.empty()) {
            vars = &state.vars->main;
        } else if (grid == "right") {
            if (state.vars->hasFunction) vars = &state.vars->function;
        } else if (grid == "stack") {
            // Number turns a missing or non-numeric entry into -1, so such an entry finds no grid.
            const int entry = Number(Param(request, "entry"));
            if (entry >= 0 && static_cast<size_t>(entry) < state.vars->callStack.size())
                vars = &state.vars->callStack[static_cast<size_t>(entry)];
        } else {
            return Error(400, "grid must be left, right or stack");
        }
    }
    const VarQuery query = vars != nullptr ? QueryVariable(*vars, name) : QueryVariable({}, name);
    return Json(JsonObject()
                    .Bool("found", query.found)
                    .Gbk("name", name)
                    .Gbk("kind", query.kind)
                    .Gbk("note", query.note)
                    .Gbk("value", query.value)
                    .Close());
}

// tree=left|right; false when it is neither.
bool TreeParam(const WebRequest& request, bool* right) {
    // *right is written even when the function returns false, so callers must check the return
    // value before using it.
    const std::string tree = Param(request, "tree");
    *right = tree == "right";
    return tree == "left" || tree == "right";
}

// Only the form of tree and node is checked here. Whether the node exists, and any other refusal
// from StatementVars, comes back through Failed.
WebResponse StatementView(int line, const WebRequest& request) {
    bool right;
    const int node = Number(Param(request, "node"));
    if (!TreeParam(request, &right) || node < 0) return Error(400, "tree and node are needed");
    std::string text;
    const DebugResult result = TagCtrlPages::Instance().StatementVars(line, right, node, &text);
    if (result != DebugResult::kOk) return Failed(result);
    return Json(JsonObject().Gbk("text", text).Close());
}

WebResponse LineCommand(int line, const std::string& action, const WebRequest& request) {
    TagCtrlPages& pages = TagCtrlPages::Instance();
    if (action == "open") {
        // Done would send kAlreadyOpen to Failed, which answers an error body with status 200. So
        // that case is answered here as success with opened:false.
        const DebugResult result = pages.Open(line, Param(request, "auto") == "1");
        if (result == DebugResult::kAlreadyOpen) return Json("{\"ok\":true,\"opened\":false}");
        return Done(result, ",\"opened\":true");
    }
    if (action == "close") return Done(pages.Close(line));
    if (action == "step") return Done(pages.Step(line));
    if (action == "run") return Done(pages.RunOn(line));
    if (action == "refresh") return Done(pages.Refresh(line));
    if (action == "select") return Done(pages.Select(line));
    if (action == "query") return QueryView(line, request);
    // The call stack is refreshed before it is answered, so the entries match current variables. A
    // failed refresh answers its error and builds no view.
    if (action == "callstack") {
        const DebugResult result = pages.Refresh(line);
        if (result != DebugResult::kOk) return Failed(result);
        return CallStackView(line);
    }
    if (action == "breakpoint") {
        bool right;
        const int node = Number(Param(request, "node"));
        if (!TreeParam(request, &right) || node < 0) return Error(400, "tree and node are needed");
        // on starts false because the extra text for Done is built before the result is checked. A
        // failed toggle drops that text anyway.
        bool on = false;
        const DebugResult result = pages.ToggleBreakpoint(line, right, node, &on);
        return Done(result, on ? ",\"breakpoint\":true" : ",\"breakpoint\":false");
    }
    // An unknown action answers 404, and so does any action name not listed above.
    return Error(404, "unknown debugger command");
}

WebResponse LineView(int line, const std::string& view, const WebRequest& request) {
    // A GET with no second segment answers the page itself.
    if (view.empty()) return PageView(line);
    if (view == "tree") return TreeView(line);
    if (view == "callstack") return CallStackView(line);
    if (view == "query") return QueryView(line, request);
    if (view == "statement") return StatementView(line, request);
    return Error(404, "unknown debugger view");
}

}  // namespace

// Splits the path after the prefix into segments. For example, "/api/debug/12/tree" gives
// ["12","tree"], and "/api/debug/12/" gives ["12",""]. That second case is the page view for GET
// and a 404 for POST. A path such as "/api/debugx" passes the prefix test but fails the '/' check.
WebResponse HandleDebugRequest(const WebRequest& request) {
    std::string_view path = request.path;
    if (path.substr(0, kPrefix.size()) != kPrefix) return Error(404, "unknown route");
    path.remove_prefix(kPrefix.size());
    std::vector<std::string> parts;
    while (!path.empty()) {
        if (path.front() != '/') return Error(404, "unknown route");
        path.remove_prefix(1);
        const size_t end = path.find('/');
        parts.emplace_back(path.substr(0, end));
        path.remove_prefix(end == std::string_view::npos ? path.size() : end);
    }
    // The method is checked after the path, so a bad path answers 404 even for methods other than
    // GET and POST.
    const bool post = request.method == "POST";
    if (!post && request.method != "GET") return Error(405, "GET or POST");
    if (parts.empty()) return post ? Error(404, "unknown debugger command") : Controller();
    // closeall and auto are POST-only one-segment commands tested before the line number. As a GET
    // they reach Number and answer 400.
    if (parts.size() == 1 && parts[0] == "closeall" && post) {
        TagCtrlPages::Instance().CloseAll();
        return Done(DebugResult::kOk);
    }
    if (parts.size() == 1 && parts[0] == "auto" && post) {
        const std::string on = Param(request, "on");
        if (on != "0" && on != "1") return Error(400, "on must be 0 or 1");
        TagCtrlPages::Instance().SetAutoRefresh(on == "1");
        return Done(DebugResult::kOk);
    }
    // Any path with more than two segments after the prefix is rejected as an unknown route.
    if (parts.size() > 2) return Error(404, "unknown route");
    // The first segment must be a line number of at most 7 digits. Anything else is a 400.
    const int line = Number(parts[0]);
    if (line < 0) return Error(400, "a line number is needed");
    const std::string action = parts.size() == 2 ? parts[1] : std::string();
    if (post)
        return action.empty() ? Error(404, "unknown debugger command")
                              : LineCommand(line, action, request);
    return LineView(line, action, request);
}

void AddDebugRoutes() {
    static std::once_flag once;
    // call_once registers the two routes once, even when AddDebugRoutes is called again or from
    // several threads at once.
    std::call_once(once, [] {
        AddWebRoute({"GET", std::string(kPrefix), HandleDebugRequest});
        AddWebRoute({"POST", std::string(kPrefix), HandleDebugRequest});
    });
}

}  // namespace monitor
