// The console's routes of the call figures, records and traces (added through
// monitor/web_routes.h, so the console's access checks apply to them):
//   GET /metrics                  the service's figures, Prometheus text format
//   GET /api/calls?limit=N&line=L&cause=C&kind=K&q=TEXT
//                                 recent calls (in progress first), newest first
//   GET /api/call?id=ID | ?line=N a call's record and trace: by id, or line N's call in
//                                 progress (else its last one)
#include "monitor/observe/observe_routes.h"

#include <cstdlib>
#include <mutex>

#include "monitor/json_text.h"
#include "monitor/observe/call_insight.h"
#include "monitor/observe/call_observer.h"
#include "monitor/web_routes.h"

namespace monitor::observe {

namespace {

constexpr size_t kDefaultCalls = 100;
constexpr size_t kMaxCalls = 1000;

// Empty text when the query lacks the parameter, and every caller treats that as not given.
std::string Param(const WebRequest& request, const std::string& name) {
    auto it = request.params.find(name);
    return it == request.params.end() ? std::string() : it->second;
}

// A JSON body of the form {"error":"text"} with the given status. The text is written through
// AppendJsonString as a JSON string.
WebResponse Error(int status, const std::string& text) {
    WebResponse response;
    response.status = status;
    response.body = "{\"error\":";
    AppendJsonString(response.body, text);
    response.body += "}";
    return response;
}

// A decimal number of 0 .. 999999999, or -1.
long Number(const std::string& text) {
    // At most nine digits, so the value always fits a long. Signs, blanks, any other character and
    // empty text give -1: "0042" gives 42, "12a" gives -1.
    if (text.empty() || text.size() > 9) return -1;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
    }
    return std::atol(text.c_str());
}

bool Matches(const CallRecord& r, long line, const std::string& cause, const std::string& kind,
             const std::string& text) {
    // A negative line matches any line. The cause "active" keeps only calls still in progress
    // (endMs of 0), and any other cause must equal endCause exactly. q must be a case-sensitive
    // substring of the id, the caller or the called number.
    if (line >= 0 && r.line != line) return false;
    if (!cause.empty() && (cause == "active" ? r.endMs != 0 : r.endCause != cause)) return false;
    if (!kind.empty() && r.lineKind != kind) return false;
    if (!text.empty() && r.callId.find(text) == std::string::npos &&
        r.caller.find(text) == std::string::npos && r.called.find(text) == std::string::npos)
        return false;
    return true;
}

WebResponse Metrics(const WebRequest&) {
    WebResponse response;
    response.contentType = "text/plain; version=0.0.4; charset=utf-8";
    response.body = MetricsText();
    return response;
}

WebResponse Calls(const WebRequest& request) {
    CallObserver* observer = ActiveCallObserver();
    if (observer == nullptr) return Error(503, "call records are off");
    // A limit that is absent, zero or malformed gives 100, and one above 1000 is cut to 1000, so
    // limit=5000 shows at most 1000.
    long limit = Number(Param(request, "limit"));
    if (limit <= 0) limit = kDefaultCalls;
    if (limit > static_cast<long>(kMaxCalls)) limit = kMaxCalls;
    const long line = Number(Param(request, "line"));
    const std::string cause = Param(request, "cause");
    const std::string kind = Param(request, "kind");
    const std::string text = Param(request, "q");
    WebResponse response;
    response.body = "{\"calls\":[";
    size_t shown = 0;
    // The filters run over the newest 1000 calls only, so a match older than those is not found
    // whatever the limit. The loop stops as soon as limit matches are written.
    for (const CallRecord& r : observer->RecentCalls(kMaxCalls)) {
        if (!Matches(r, line, cause, kind, text)) continue;
        if (shown > 0) response.body += ',';
        response.body += RecordJson(r);
        if (++shown >= static_cast<size_t>(limit)) break;
    }
    response.body += "]}";
    return response;
}

WebResponse Call(const WebRequest& request) {
    CallObserver* observer = ActiveCallObserver();
    if (observer == nullptr) return Error(503, "call records are off");
    const std::string id = Param(request, "id");
    std::optional<CallView> view;
    // An id takes precedence over line. Without an id, a valid line is required, else the answer
    // is 400.
    if (!id.empty()) {
        view = observer->FindCall(id);
    } else {
        const long line = Number(Param(request, "line"));
        if (line < 0) return Error(400, "id=CALLID or line=N");
        view = observer->LineCall(static_cast<int>(line));
    }
    if (!view) return Error(404, "no such call");
    WebResponse response;
    response.body = "{\"record\":" + RecordJson(view->record) +
                    ",\"trace\":" + TraceJson(view->trace) + "}";
    return response;
}

}  // namespace

void AddObserveRoutes() {
    static std::once_flag once;
    // call_once keeps repeated or concurrent calls from registering the three routes twice.
    std::call_once(once, [] {
        AddWebRoute({"GET", "/metrics", Metrics});
        AddWebRoute({"GET", "/api/calls", Calls});
        AddWebRoute({"GET", "/api/call", Call});
    });
}

}  // namespace monitor::observe
