// One flow of a call-flow test, run: the script compiled afresh on a test line
// (app/flow_call.h) of a line host, on the calling thread, in virtual time; the flow's
// calls placed on it one after the other, and what the script does matched against the
// flow's steps in order. An event that the next expectation does not describe is passed
// over (and kept for the report); actions (press, hangup, answer, refuse) run as soon as
// the expectation before them is met.
//
// The flow fails when a call ends (the line waits for the next one) or the run ends
// while an expectation is still open, when the script does not compile, and when it runs
// longer than an hour of virtual time or ten seconds of real time.
#pragma once

#include <string>
#include <vector>

#include "app/flow_file.h"

namespace app {

class FlowCoverage;

struct FlowOutcome {
    bool passed = false;
    std::string failedStep;                   // "step 4 (line 12: expect prompt balance)"
    std::string expected;                     // what that step wanted
    std::vector<std::string> happened;        // what the line did after the last step met
    std::vector<std::string> lastStatements;  // the last statements the line ran
    std::string error;                        // a flow that could not run at all
    double virtualSeconds = 0;
    double wallSeconds = 0;
};

// Runs flow of suite in the current directory (the caller changes into the suite's
// directory). coverage, when not null, counts what the script ran.
FlowOutcome RunFlow(const FlowSuite& suite, const FlowCase& flow, FlowCoverage* coverage);

// A step in words, for reports: "expect prompt balance".
std::string DescribeStep(const FlowStep& step);

}  // namespace app
