// Writing the JUnit XML report.
#include "app/junit_report.h"

#include <cstdio>

#include "platform/code_page.h"

namespace app {
namespace {

// Text for an XML attribute or element: UTF-8, markup escaped, control characters (which
// XML 1.0 cannot hold) dropped.
std::string Xml(const std::string& gbk) {
    // Converts from GBK before escaping, so the loop sees UTF-8 bytes; every byte of a multi-byte
    // sequence is 0x80 or above and so passes the control-character test below unchanged.
    const std::string utf8 = platform::GbkToUtf8(gbk);
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            // Only the double quote is escaped among quotes, because every attribute written here
            // is enclosed in double quotes.
            case '"': out += "&quot;"; break;
            // A newline becomes a character reference so that it survives in attribute values,
            // where an XML reader would otherwise turn a literal newline into a space.
            case '\n': out += "&#10;"; break;
            default:
                // Bytes below 0x20 other than tab are dropped, carriage return included.
                if (u >= 0x20 || c == '\t') out += c;
        }
    }
    return out;
}

std::string Seconds(double s) {
    char buf[32];
    // Three decimals, as CI readers expect: 1.23456 seconds becomes "1.235".
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

}  // namespace

std::string JUnitXml(const std::vector<JUnitSuite>& suites) {
    int tests = 0;
    int failures = 0;
    double total = 0;
    std::string body;
    for (const JUnitSuite& suite : suites) {
        int suiteFailures = 0;
        double suiteTime = 0;
        std::string cases;
        for (const JUnitCase& c : suite.cases) {
            // A suite's time is the sum of its cases' times, and the report's total is the sum of
            // the suites' times.
            suiteTime += c.seconds;
            cases += "    <testcase classname=\"" + Xml(suite.name) + "\" name=\"" + Xml(c.name) +
                     "\" time=\"" + Seconds(c.seconds) + "\"";
            if (c.failed) {
                ++suiteFailures;
                // A failed case gets an open tag with a failure child: the one-line message goes
                // in the attribute, the full text in the element body.
                cases += ">\n      <failure message=\"" + Xml(c.message) + "\" type=\"flow\">" +
                         Xml(c.detail) + "</failure>\n    </testcase>\n";
            } else {
                cases += "/>\n";
            }
        }
        tests += static_cast<int>(suite.cases.size());
        failures += suiteFailures;
        total += suiteTime;
        // Errors is always 0, because a flow here only passes or fails.
        body += "  <testsuite name=\"" + Xml(suite.name) + "\" tests=\"" +
                std::to_string(suite.cases.size()) + "\" failures=\"" +
                std::to_string(suiteFailures) + "\" errors=\"0\" time=\"" + Seconds(suiteTime) +
                "\">\n" + cases + "  </testsuite>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"windrelle test\" tests=\"" +
           std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
           "\" errors=\"0\" time=\"" + Seconds(total) + "\">\n" + body + "</testsuites>\n";
}

bool WriteJUnitReport(const std::string& file, const std::vector<JUnitSuite>& suites) {
    const std::string xml = JUnitXml(suites);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
    // The close is checked as well, since buffered data may only fail to reach the file when it is
    // flushed; the result is true only when both the write and the close succeed.
    return std::fclose(f) == 0 && ok;
}

}  // namespace app
