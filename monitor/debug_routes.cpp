// The debugger's JSON routes of the web console (see debug_routes.h).
#include "monitor/debug_routes.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_cfg.h"
#include "monitor/debug_pages.h"
#include "monitor/json_text.h"
#include "platform/code_page.h"

namespace monitor {
namespace {

// Every route here starts with this path. HandleDebugRequest splits the rest at slashes, so
// /api/debug/3/tree gives the parts 3 and tree.
constexpr std::string_view kPrefix = "/api/debug";

// Gives a JSON literal for a flag, which callers append bare, without quotes.
const char* Bool(bool b) {
    return b ? "true" : "false";
}

// Writes one variable grid as a JSON object and skips rows whose shown flag is false. The first
// flag decides where commas go, because the first written row need not be rows[0]. Only row.no is
// written with AppendJsonString; every other text field goes through AppendJsonGbk.
void AppendRows(std::string& out, const InstanceVars& vars) {
    out += "{\"name\":";
    AppendJsonGbk(out, vars.name);
    out += ",\"definition\":";
    AppendJsonGbk(out, vars.definition);
    out += ",\"rows\":[";
    bool first = true;
    for (const VarRow& row : vars.rows) {
        if (!row.shown) continue;
        if (!first) out += ',';
        first = false;
        out += "{\"no\":";
        AppendJsonString(out, row.no);
        out += ",\"name\":";
        AppendJsonGbk(out, row.name);
        out += ",\"value\":";
        AppendJsonGbk(out, row.value);
        out += ",\"note\":";
        AppendJsonGbk(out, row.note);
        out += ",\"type\":" + std::to_string(row.type) + "}";
    }
    out += "]}";
}

// Writes a statement tree as a flat JSON array in tree order. The array has no parent links:
// nesting is carried only by each node's level number.
void AppendNodes(std::string& out, const std::vector<StatementNode>& nodes) {
    out += '[';
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"level\":" + std::to_string(nodes[i].level) + ",\"text\":";
        AppendJsonGbk(out, nodes[i].text);
        out += ",\"breakpoint\":";
        out += Bool(nodes[i].breakpoint);
        out += '}';
    }
    out += ']';
}

// ---- answers

WebResponse Json(std::string body, int status = 200) {
    // Every answer of these routes is built here. The status defaults to 200, and the body is
    // moved in.
    WebResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// Error bodies have the single form {"error":text}, with the text written through
// AppendJsonString.
WebResponse Error(int status, std::string_view text) {
    std::string body = "{\"error\":";
    AppendJsonString(body, text);
    body += '}';
    return Json(std::move(body), status);
}

// Maps command results to HTTP statuses. kAlreadyOpen counts as success; kDisabled and kProtected
// are forbidden; a missing line or page is not found; a bad node is a bad request; a line without
// a script or not paused is a conflict.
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
    // Reached only by a value outside the enumerators, since every case above returns.
    return 500;
}

// The error text is DebugResultText's, so the status and the console message both come from one
// result.
WebResponse Failed(DebugResult result) {
    return Error(StatusOf(result), DebugResultText(result));
}

// extra is spliced raw after "ok":true, so it must begin with a comma and be valid JSON. For
// example, ,"opened":true gives {"ok":true,"opened":true}.
WebResponse Done(DebugResult result, std::string extra = {}) {
    if (result != DebugResult::kOk) return Failed(result);
    return Json("{\"ok\":true" + extra + "}");
}

// A decimal number of at most 7 digits, or -1.
int Number(std::string_view text) {
    // Seven digits cap the value at 9,999,999, which fits an int. An empty text, a sign or any
    // other character gives -1, so callers test only for a negative result. For example, "0042"
    // gives 42 and "12a" gives -1.
    if (text.empty() || text.size() > 7) return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A missing parameter reads as an empty string, which every caller treats like a wrong value.
std::string Param(const WebRequest& request, const std::string& name) {
    auto it = request.params.find(name);
    return it != request.params.end() ? it->second : std::string();
}

// Answers a GET of the bare prefix with the console's top-level state, listing the open pages'
// line numbers in opening order. Each value is read with its own call to the controller.
WebResponse Controller() {
    TagCtrlPages& pages = TagCtrlPages::Instance();
    std::string body = "{\"enabled\":";
    body += Bool(pages.Enabled());
    body += ",\"english\":";
    // english is the configured languageType taken as a flag, so any nonzero value gives true.
    body += Bool(base::RunCfg().languageType);
    body += ",\"autoRefresh\":";
    body += Bool(pages.AutoRefresh());
    body += ",\"lineCount\":" + std::to_string(pages.LineCount());
    body += ",\"current\":" + std::to_string(pages.CurrentLine());
    body += ",\"pages\":[";
    const std::vector<int> lines = pages.OpenLines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) body += ',';
        body += std::to_string(lines[i]);
    }
    body += "]}";
    return Json(std::move(body));
}

// State copies the page's fields under the controller's lock. The JSON is then built from that
// copy without the lock.
WebResponse PageView(int line) {
    PageState state;
    const DebugResult result = TagCtrlPages::Instance().State(line, &state);
    if (result != DebugResult::kOk) return Failed(result);
    std::string body = "{\"line\":" + std::to_string(state.lineNo) + ",\"caption\":";
    AppendJsonString(body, state.caption);
    body += ",\"script\":";
    AppendJsonGbk(body, state.scriptFile);
    body += ",\"paused\":";
    body += Bool(state.paused);
    body += ",\"pauseCount\":" + std::to_string(state.pauseCount);
    body += ",\"leftCurrent\":" + std::to_string(state.leftCurrent);
    body += ",\"rightCurrent\":" + std::to_string(state.rightCurrent);
    body += ",\"rightIsCall\":";
    body += Bool(state.rightIsCall);
    body += ",\"rightAfterCall\":";
    body += Bool(state.rightAfterCall);
    body += ",\"nested\":";
    AppendJsonGbk(body, state.nestedStatement);
    body += ",\"alert\":";
    AppendJsonGbk(body, state.alert);
    body += ",\"autoRefresh\":";
    // autoRefresh is the controller-wide setting, read separately from the copied page state.
    body += Bool(TagCtrlPages::Instance().AutoRefresh());
    body += ",\"snapshotSeq\":" + std::to_string(state.snapshotSeq);
    body += ",\"refreshPending\":";
    body += Bool(state.refreshPending);
    body += ",\"vars\":";
    // vars stays null until the line's thread takes its first copy after the page opens. Inside
    // the copy, the function grid is null when the copy has no function.
    if (state.vars == nullptr) {
        body += "null";
    } else {
        body += "{\"main\":";
        AppendRows(body, state.vars->main);
        body += ",\"function\":";
        if (state.vars->hasFunction) {
            AppendRows(body, state.vars->function);
        } else {
            body += "null";
        }
        body += '}';
    }
    body += '}';
    return Json(std::move(body));
}

// Rebuilds both trees from the page's operation index on every request. Each function is listed
// with base, its first node in the right tree, and count, its number of nodes there.
WebResponse TreeView(int line) {
    StatementTrees trees;
    const DebugResult result = TagCtrlPages::Instance().Trees(line, &trees);
    if (result != DebugResult::kOk) return Failed(result);
    std::string body = "{\"left\":";
    AppendNodes(body, trees.left);
    body += ",\"right\":";
    AppendNodes(body, trees.right);
    body += ",\"functions\":[";
    for (size_t i = 0; i < trees.functions.size(); ++i) {
        const FunctionNodes& f = trees.functions[i];
        if (i > 0) body += ',';
        body += "{\"name\":";
        AppendJsonGbk(body, f.name);
        body += ",\"definition\":";
        AppendJsonGbk(body, f.definition);
        body +=
            ",\"base\":" + std::to_string(f.base) + ",\"count\":" + std::to_string(f.count) + "}";
    }
    body += "]}";
    return Json(std::move(body));
}

// Lists the call-stack grids of the current copy. Before the first copy, entries is empty rather
// than null. snapshotSeq lets the console tell whether the copy changed since its last request.
WebResponse CallStackView(int line) {
    PageState state;
    const DebugResult result = TagCtrlPages::Instance().State(line, &state);
    if (result != DebugResult::kOk) return Failed(result);
    std::string body = "{\"snapshotSeq\":" + std::to_string(state.snapshotSeq);
    body += ",\"paused\":";
    body += Bool(state.paused);
    body += ",\"entries\":[";
    if (state.vars != nullptr) {
        for (size_t i = 0; i < state.vars->callStack.size(); ++i) {
            if (i > 0) body += ',';
            AppendRows(body, state.vars->callStack[i]);
        }
    }
    body += "]}";
    return Json(std::move(body));
}

WebResponse QueryView(int line, const WebRequest& request) {
    PageState state;
    const DebugResult result = TagCtrlPages::Instance().State(line, &state);
    if (result != DebugResult::kOk) return Failed(result);
    const std::string grid = Param(request, "grid");
    // The name as typed in the page, in the system's code page.
    const std::string name = platform::Utf16ToGbk(platform::Utf8ToUtf16(Param(request, "name")));
    // The grid picks which copied grid the name is looked up in: left or none is the main script,
    // right is the executed function, stack is the call-stack entry given by entry. A right grid
    // without a function, or an entry out of range, leaves vars null.
    const InstanceVars* vars = nullptr;
    if (state.vars != nullptr) {
        if (grid == "left" || grid.empty()) {
            vars = &state.vars->main;
        } else if (grid == "right") {
            if (state.vars->hasFunction) vars = &state.vars->function;
        } else if (grid == "stack") {
            const int entry = Number(Param(request, "entry"));
            if (entry >= 0 && static_cast<size_t>(entry) < state.vars->callStack.size())
                vars = &state.vars->callStack[static_cast<size_t>(entry)];
        } else {
            return Error(400, "grid must be left, right or stack");
        }
    }
    // When vars is null, the lookup runs against a default InstanceVars. This includes the time
    // before the first copy, when grid is not checked at all.
    const VarQuery query = vars != nullptr ? QueryVariable(*vars, name) : QueryVariable({}, name);
    std::string body = "{\"found\":";
    body += Bool(query.found);
    body += ",\"name\":";
    // The name is echoed in its converted form, through the same GBK path as the other text
    // fields.
    AppendJsonGbk(body, name);
    body += ",\"kind\":";
    AppendJsonGbk(body, query.kind);
    body += ",\"note\":";
    AppendJsonGbk(body, query.note);
    body += ",\"value\":";
    AppendJsonGbk(body, query.value);
    body += '}';
    return Json(std::move(body));
}

// tree=left|right; false when it is neither.
bool TreeParam(const WebRequest& request, bool* right) {
    // right is written even for an invalid parameter; callers use it only after the return value
    // is true.
    const std::string tree = Param(request, "tree");
    *right = tree == "right";
    return tree == "left" || tree == "right";
}

WebResponse StatementView(int line, const WebRequest& request) {
    bool right;
    // tree and node are both checked before the controller is asked, so a malformed request never
    // takes its lock.
    const int node = Number(Param(request, "node"));
    if (!TreeParam(request, &right) || node < 0) return Error(400, "tree and node are needed");
    std::string text;
    const DebugResult result = TagCtrlPages::Instance().StatementVars(line, right, node, &text);
    if (result != DebugResult::kOk) return Failed(result);
    std::string body = "{\"text\":";
    AppendJsonGbk(body, text);
    body += '}';
    return Json(std::move(body));
}

// Runs the POST commands /api/debug/<line>/<action>. Every action except query and callstack
// answers only ok or an error.
WebResponse LineCommand(int line, const std::string& action, const WebRequest& request) {
    TagCtrlPages& pages = TagCtrlPages::Instance();
    if (action == "open") {
        // auto=1 turns the controller-wide auto-refresh on together with the page; any other value
        // turns it off.
        const DebugResult result = pages.Open(line, Param(request, "auto") == "1");
        // Opening a page that is already open is not an error. The answer only says that nothing
        // new was opened.
        if (result == DebugResult::kAlreadyOpen) return Json("{\"ok\":true,\"opened\":false}");
        return Done(result, ",\"opened\":true");
    }
    if (action == "close") return Done(pages.Close(line));
    if (action == "step") return Done(pages.Step(line));
    if (action == "run") return Done(pages.RunOn(line));
    if (action == "refresh") return Done(pages.Refresh(line));
    if (action == "select") return Done(pages.Select(line));
    if (action == "query") return QueryView(line, request);
    // Asks for a fresh copy, then answers with the copy held now. On a running line that is still
    // the old copy; the new one arrives at the line's next statement with a higher snapshotSeq. On
    // a line paused since its last copy, the copy is already current.
    if (action == "callstack") {
        const DebugResult result = pages.Refresh(line);
        if (result != DebugResult::kOk) return Failed(result);
        return CallStackView(line);
    }
    if (action == "breakpoint") {
        bool right;
        const int node = Number(Param(request, "node"));
        if (!TreeParam(request, &right) || node < 0) return Error(400, "tree and node are needed");
        // on stays false when the toggle fails; Done then answers with the error and drops the
        // extra.
        bool on = false;
        const DebugResult result = pages.ToggleBreakpoint(line, right, node, &on);
        return Done(result, std::string(",\"breakpoint\":") + Bool(on));
    }
    return Error(404, "unknown debugger command");
}

// Serves GET /api/debug/<line>[/<view>]. No view means the page state. Every view reads what the
// controller last copied and changes nothing.
WebResponse LineView(int line, const std::string& view, const WebRequest& request) {
    if (view.empty()) return PageView(line);
    if (view == "tree") return TreeView(line);
    if (view == "callstack") return CallStackView(line);
    if (view == "query") return QueryView(line, request);
    if (view == "statement") return StatementView(line, request);
    return Error(404, "unknown debugger view");
}

}  // namespace

// A path that has the prefix but no slash after it, such as /api/debugger, is rejected. Every text
// between slashes becomes one part, empty ones included, so /api/debug/ gives one empty part that
// then fails as a line number.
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
        // end indexes the text after the slash. Without a further slash, the rest of the path is
        // the last part.
        path.remove_prefix(end == std::string_view::npos ? path.size() : end);
    }
    // The method is checked only after the path, so a malformed path answers 404 for any method.
    const bool post = request.method == "POST";
    if (!post && request.method != "GET") return Error(405, "GET or POST");
    if (parts.empty()) return post ? Error(404, "unknown debugger command") : Controller();
    // closeall and auto are POST commands only. A GET for them falls through and fails as a line
    // number.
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
    if (parts.size() > 2) return Error(404, "unknown route");
    // The first part must be a line number. Its range is checked later by the controller, so a
    // number without a page answers kNoPage (404).
    const int line = Number(parts[0]);
    if (line < 0) return Error(400, "a line number is needed");
    const std::string action = parts.size() == 2 ? parts[1] : std::string();
    // A POST needs an action, while a GET without one is the page view.
    if (post)
        return action.empty() ? Error(404, "unknown debugger command")
                              : LineCommand(line, action, request);
    return LineView(line, action, request);
}

// call_once keeps repeated installs from adding the two routes again.
void AddDebugRoutes() {
    static std::once_flag once;
    std::call_once(once, [] {
        AddWebRoute({"GET", std::string(kPrefix), HandleDebugRequest});
        AddWebRoute({"POST", std::string(kPrefix), HandleDebugRequest});
    });
}

}  // namespace monitor
