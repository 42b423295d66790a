// The JUnit XML report of `windrelle test --junit FILE`, the format CI servers read: one
// <testsuite> per test file, one <testcase> per flow, a <failure> with the step and what
// happened for a flow that failed. Texts are GBK (the system's own) and written as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace app {

struct JUnitCase {
    std::string name;
    double seconds = 0;
    bool failed = false;
    std::string message;  // the failure's one-line message
    std::string detail;   // the failure's full text
};

struct JUnitSuite {
    std::string name;
    std::vector<JUnitCase> cases;
};

std::string JUnitXml(const std::vector<JUnitSuite>& suites);
// Writes JUnitXml(suites) to file; false when it cannot be written.
bool WriteJUnitReport(const std::string& file, const std::vector<JUnitSuite>& suites);

}  // namespace app
