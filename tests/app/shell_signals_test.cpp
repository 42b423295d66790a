// Signals raised in the process: quit signals set the quit event, SIGHUP calls the reload
// hook, and the earlier handlers come back afterwards.
#include "app/shell_signals.h"

#include <gtest/gtest.h>

#include <csignal>

#include "tests/platform/instance_env.h"

namespace {

// Each test runs in the instance environment of InstanceEnvTest.
class ShellSignalsTest : public InstanceEnvTest {};

TEST_F(ShellSignalsTest, QuitSignalsSetTheQuitEventAndHangupReloads) {
    std::unique_ptr<platform::NamedEvent> quit = platform::NamedEvent::CreateFresh("RoRur Quit");
    ASSERT_TRUE(quit);
    int reloads = 0;
    // The reload hook only counts its calls.
    app::ShellSignals signals(quit.get(), [&] { ++reloads; });
    ASSERT_TRUE(signals.ok()) << signals.Error();

    // A poll with no signal raised reports neither request.
    app::SignalRequests none = signals.Poll();
    EXPECT_FALSE(none.quit || none.reload);

    // Two hang-ups before one poll give a single reload request and one hook call, and they leave
    // the quit event alone.
    std::raise(SIGHUP);
    std::raise(SIGHUP);
    app::SignalRequests r = signals.Poll();
    EXPECT_TRUE(r.reload);
    EXPECT_FALSE(r.quit);
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(quit->Wait(0));

    // SIGINT and SIGTERM each set the quit event. It is reset so that the next signal is checked
    // from a clear state.
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        std::raise(sig);
        r = signals.Poll();
        EXPECT_TRUE(r.quit);
        EXPECT_FALSE(r.reload);
        EXPECT_TRUE(quit->Wait(0));
        quit->Reset();
    }
    // Quit signals never call the reload hook.
    EXPECT_EQ(reloads, 1);
}

// While one catcher lives it replaces the SIGHUP handler, and any second catcher fails with an
// error, even for another signal. Once the first is destroyed, the earlier handler is back and a
// new catcher works.
TEST_F(ShellSignalsTest, OnlyOneCatcherAndHandlersComeBack) {
    struct sigaction before {};
    ::sigaction(SIGHUP, nullptr, &before);
    {
        app::ShellSignals first(nullptr, {});
        ASSERT_TRUE(first.ok());
        struct sigaction during {};
        ::sigaction(SIGHUP, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
        platform::SignalPipe second({SIGUSR1});
        EXPECT_FALSE(second.ok());
        EXPECT_FALSE(second.Error().empty());
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    platform::SignalPipe again({SIGUSR1});
    EXPECT_TRUE(again.ok());
}

}  // namespace
