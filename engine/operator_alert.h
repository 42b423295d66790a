// Operator alerts: what the system shows the operator in a box that must be
// acknowledged (compile errors, a script file that cannot be read, ...). On
// this system an alert never holds the thread that raises it: it is written
// to stderr and the run log, and the process shell also lists it in the web
// console, optionally together with a file to show (the diagnostics file of
// a compile, for example).
//
// Any thread may raise an alert. The sink is process-wide; it is replaced only
// while no other thread raises alerts (at start-up, in tests).
#pragma once

#include <functional>
#include <string>

namespace engine {

struct OperatorAlert {
    std::string title;  // the box's title, e.g. "出错了"
    std::string text;   // the box's text (GBK)
    std::string file;   // a file the operator should be shown afterwards, or empty
};

using OperatorAlertSink = std::function<void(const OperatorAlert&)>;

// Raises an alert: hands it to the installed sink, or, when none is installed,
// writes it to stderr and the run log (WriteAlertToConsoleAndLog).
void RaiseOperatorAlert(const OperatorAlert& alert);

// The default presentation: "title: text" (and "(see FILE)") on stderr and in
// the run log.
void WriteAlertToConsoleAndLog(const OperatorAlert& alert);

// Installs the sink that receives every alert (an empty function restores the
// default); returns the previous one.
OperatorAlertSink SetOperatorAlertSink(OperatorAlertSink sink);

}  // namespace engine
