// A console request as its route handlers see it: the path, the query and form parameters
// decoded, and the fields; and the small helpers every handler answers with.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/web/http_server.h"
#include "base/http_request.h"

namespace app::web {

struct ConsoleRequest {
    const base::HttpRequest* http = nullptr;
    std::string method;
    std::string path;                                // without the query, decoded
    std::multimap<std::string, std::string> params;  // query, then form body, decoded

    // The first parameter of that name; empty when absent.
    std::string Param(const std::string& name) const;
    std::string Field(std::string_view name) const;
};

// Splits the request target and, for a form body, the body into params.
ConsoleRequest MakeConsoleRequest(const base::HttpRequest& http);

// Percent-decoding with '+' as a space; percent-encoding of all but unreserved characters.
std::string UrlDecode(std::string_view text);
std::string UrlEncode(std::string_view text);

// {"error":"text"}
std::string ErrorJson(const std::string& text);
// A JSON answer.
void AnswerJson(HttpReply* reply, int status, std::string json);

}  // namespace app::web
