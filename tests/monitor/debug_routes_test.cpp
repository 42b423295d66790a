// The debugger's routes as the console's server finds and calls them: a page opened,
// paused at a breakpoint, stepped, queried and closed over JSON, GBK texts arriving as
// UTF-8, and clear errors for malformed requests, unknown routes, protected scripts and a
// debugger that is off.
#include "monitor/debugger/debug_routes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "monitor/debugger/debug_pages.h"
#include "monitor/web_routes.h"
#include "tests/monitor/debug_lines_fixture.h"

namespace {


constexpr const char* kScript =
    "s = \"文本\" // 中文\n"
    "n = 0\n"
    "while(1)\n"
    "{\n"
    "n = n + 1 // count\n"
    "Sleep(2)\n"
    "}\n";

// A UTF-8 text (u8 literals keep UTF-8 while plain ones compile to GBK).
std::string U8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

class DebugRoutesTest : public DebugLinesTest {
  protected:
    // debug.kvs on line 0, a protected copy on line 1.
    void StartLines(bool enabled) { DebugLinesTest::StartLines(kScript, enabled); }

    // The request as the server hands it to the route it finds.
    static monitor::WebResponse Call(const std::string& method, const std::string& path,
                                     std::map<std::string, std::string> params = {}) {
        const std::vector<monitor::WebRoute> routes = monitor::WebRoutes();
        const monitor::WebRoute* route = monitor::FindWebRoute(routes, method, path);
        if (route == nullptr) return {404, "text/plain", "no route"};
        monitor::WebRequest request;
        request.method = method;
        request.path = path;
        request.params = std::move(params);
        return route->handler(request);
    }
    static bool Has(const monitor::WebResponse& r, const std::string& part) {
        return r.body.find(part) != std::string::npos;
    }

};

TEST_F(DebugRoutesTest, OpenPauseStepQueryAndCloseOverJson) {
    StartLines(true);
    monitor::WebResponse r = Call("GET", "/api/debug");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(Has(r, "\"enabled\":true")) << r.body;
    EXPECT_EQ(r.contentType, "application/json; charset=utf-8");

    r = Call("POST", "/api/debug/1/open", {{"auto", "1"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_TRUE(Has(r, "protected")) << r.body;
    r = Call("POST", "/api/debug/0/open", {{"auto", "1"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(Has(r, "\"opened\":true"));
    EXPECT_TRUE(Has(Call("POST", "/api/debug/0/open"), "\"opened\":false"));
    EXPECT_TRUE(Has(Call("GET", "/api/debug"), "\"pages\":[0]"));

    // The trees: GBK source texts arrive as UTF-8.
    r = Call("GET", "/api/debug/0/tree");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(Has(r, U8(u8"s = \\\"文本\\\" // 中文  [0:1 -1]"))) << r.body;
    monitor::StatementTrees trees;
    ASSERT_EQ(monitor::TagCtrlPages::Instance().Trees(0, &trees), monitor::DebugResult::kOk);
    int count = -1;
    for (size_t i = 0; i < trees.left.size(); ++i)
        if (trees.left[i].text.rfind("n = n + 1", 0) == 0) count = static_cast<int>(i);
    ASSERT_GE(count, 0);

    r = Call("POST", "/api/debug/0/breakpoint",
             {{"tree", "left"}, {"node", std::to_string(count)}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(Has(r, "\"breakpoint\":true"));
    ASSERT_TRUE(WaitFor([&] {
        monitor::WebResponse s = Call("GET", "/api/debug/0");
        return Has(s, "\"paused\":true") && Has(s, "\"pauseCount\":1");
    }));
    r = Call("GET", "/api/debug/0");
    EXPECT_TRUE(Has(r, "\"leftCurrent\":" + std::to_string(count))) << r.body;
    EXPECT_TRUE(Has(r, U8(u8"\"name\":\"s\",\"value\":\"\\\"文本\\\"\",\"note\":\"中文\"")))
        << r.body;

    // Variable query with its kind texts; statement variables; call stack.
    r = Call("GET", "/api/debug/0/query", {{"grid", "left"}, {"name", "s"}});
    EXPECT_TRUE(Has(r, U8(u8"\"kind\":\"变量: 字符串\""))) << r.body;
    r = Call("POST", "/api/debug/0/query", {{"grid", "left"}, {"name", "nothing"}});
    EXPECT_TRUE(Has(r, U8(u8"\"found\":false,\"name\":\"nothing\",\"kind\":\"变量名不存在.\"")))
        << r.body;
    r = Call("GET", "/api/debug/0/statement", {{"tree", "left"}, {"node", std::to_string(count)}});
    EXPECT_TRUE(Has(r, "{\"text\":\"n: ")) << r.body;
    r = Call("POST", "/api/debug/0/callstack");
    EXPECT_TRUE(Has(r, "\"entries\":[{\"name\":\"_main_\",\"definition\":\"_main_\"")) << r.body;

    // Step, then run on and close.
    EXPECT_EQ(Call("POST", "/api/debug/0/step").status, 200);
    ASSERT_TRUE(WaitFor([&] { return Has(Call("GET", "/api/debug/0"), "\"pauseCount\":2"); }));
    EXPECT_TRUE(Has(Call("GET", "/api/debug/0"), "\"leftCurrent\":" + std::to_string(count + 1)));
    EXPECT_EQ(Call("POST", "/api/debug/0/run").status, 200);
    EXPECT_EQ(Call("POST", "/api/debug/auto", {{"on", "0"}}).status, 200);
    EXPECT_EQ(Call("POST", "/api/debug/0/close").status, 200);
    EXPECT_EQ(Call("GET", "/api/debug/0").status, 404);
    EXPECT_EQ(Call("POST", "/api/debug/closeall").status, 200);
}

TEST_F(DebugRoutesTest, ErrorsAreClear) {
    StartLines(false);
    struct Case {
        const char* method;
        const char* path;
        std::map<std::string, std::string> params;
        int status;
    } cases[] = {
        {"POST", "/api/debug/0/open", {}, 403},  // IS_DISP_SENTE is not 1
        {"GET", "/api/debug/x", {}, 400},        // not a line number
        {"GET", "/api/debug/-1", {}, 400},
        {"GET", "/api/debug/99999999", {}, 400},
        {"GET", "/api/debug/0", {}, 404},            // no page
        {"GET", "/api/debug/0/elsewhere", {}, 404},  // unknown view
        {"POST", "/api/debug/0/jump", {}, 404},      // unknown command
        {"POST", "/api/debug", {}, 404},
        {"GET", "/api/debug/0/tree/more", {}, 404},
        {"POST", "/api/debug/0/breakpoint", {{"tree", "up"}, {"node", "1"}}, 400},
        {"POST", "/api/debug/0/breakpoint", {{"tree", "left"}}, 400},
        {"POST", "/api/debug/auto", {{"on", "yes"}}, 400},
    };
    for (const Case& c : cases) {
        monitor::WebResponse r = Call(c.method, c.path, c.params);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body;
        EXPECT_TRUE(Has(r, "{\"error\":\"")) << c.path << ": " << r.body;
    }
    EXPECT_TRUE(Has(Call("GET", "/api/debug"), "\"enabled\":false"));
}

}  // namespace
