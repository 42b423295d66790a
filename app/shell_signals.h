// What the process does on signals: SIGTERM and SIGINT ask it to exit the way another
// program does, by setting the running instance's quit event (the next timer tick then
// starts the exit sequence), and SIGHUP asks for a reload. The signals are caught into a
// self-pipe; Poll, called by the shell's timer tick on the main thread, acts on them.
#pragma once

#include <functional>
#include <string>

#include "platform/named_event.h"
#include "platform/signal_pipe.h"

namespace app {

// What the signals since the last poll asked for.
struct SignalRequests {
    bool quit = false;    // SIGTERM or SIGINT came
    bool reload = false;  // SIGHUP came
};

class ShellSignals {
  public:
    // Catches SIGTERM, SIGINT and SIGHUP. quitEvent (may be null) is set on a quit
    // signal; onReload (may be empty) is called on SIGHUP. quitEvent must outlive this.
    ShellSignals(platform::NamedEvent* quitEvent, std::function<void()> onReload);

    bool ok() const { return pipe_.ok(); }
    const std::string& Error() const { return pipe_.Error(); }
    // Readable while signals wait to be polled.
    int Fd() const { return pipe_.Fd(); }

    // Acts on the signals caught since the last call: logs each to the raw log, sets the
    // quit event once for any number of quit signals and calls the reload hook once for
    // any number of SIGHUPs. Never waits.
    SignalRequests Poll();

  private:
    platform::SignalPipe pipe_;
    platform::NamedEvent* quitEvent_;
    std::function<void()> onReload_;
};

}  // namespace app
