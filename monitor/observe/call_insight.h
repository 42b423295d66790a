// The running system's call figures, records and traces as one service: the shell starts
// it after the line host is built (before the lines load) and stops it after the lines have
// ended. Starting installs the call observer as the engine's call-event sink, starts the
// journal's writer and adds the console's routes (/metrics, /api/calls, /api/call); the
// run keys below choose what is kept.
//
//   CALL_OBSERVE           1   0: no records, traces or call figures at all (lines and
//                              process figures only)
//   CALL_RECORDS           1   write the daily call record file (0: do not)
//   CALL_TRACES            1   write the daily call trace file (0: do not)
//   CALL_RECORD_DIR        .   directory of the daily files
//   CALL_TRACE_EVENTS    500   events kept per call
//   CALL_KEEP            200   ended calls kept in memory for the console
//   CALL_RECORD_QUEUE   1000   calls waiting for the writer at most; more are dropped
//   CALL_RECORD_DB             "kind,a1,a2,a3,a4" as DbOpen( takes them: also insert each
//                              record into CALL_RECORD_TABLE of that database
//   CALL_RECORD_TABLE call_records
//   SERVICE_LEVEL_SECONDS 20   a queued caller taken within this counts as served in time
//
// Threads. Start and Stop on the shell's thread, while no line runs.
#pragma once

#include <string>

namespace monitor::observe {

class CallObserver;
class CallJournal;

// Starts the service for lineCount lines; a second start does nothing.
void StartCallInsight(int lineCount);
// Ends the calls in progress as ended by the system, writes what is queued, uninstalls.
void StopCallInsight();
// The observer while the service runs, else null. Only the shell's thread changes it.
CallObserver* ActiveCallObserver();
// The service's figures in the Prometheus text format, with the lines and queues now.
std::string MetricsText();

}  // namespace monitor::observe
