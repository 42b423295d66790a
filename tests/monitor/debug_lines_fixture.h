// A real line host whose lines the debugger may open: line 0 runs a script, line 1 a
// protected copy of it. The debugger tests start it and read it through the pages and
// the routes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/protected_script.h"
#include "monitor/debugger/debug_pages.h"
#include "telephony/tel_drive.h"
#include "tests/telephony/line_host_fixture.h"

class DebugLinesTest : public line_host_test::LineHostTest {
  protected:
    void TearDown() override {
        monitor::SetDebugLines(nullptr, false);
        host_.reset();
        LineHostTest::TearDown();
    }

    // Starts the host with script on line 0 and its protected copy on line 1, the
    // debugger enabled or not, and waits until both lines run.
    void StartLines(const std::string& script, bool enabled) {
        WriteAll("debug.kvs", script);
        WriteAll("locked.kvs", engine::ProtectScript(script));
        host_ = MakeHost("VIR_LINES_NUM=2\nLOAD_DELAY=5\n0=debug.kvs\n1=locked.kvs\n");
        ASSERT_NE(host_, nullptr);
        monitor::SetDebugLines(host_.get(), enabled);
        ASSERT_EQ(host_->Run("RoRurRun.cfg"), 0);
        ASSERT_TRUE(
            WaitFor([&] { return observer_.Operations(0) > 0 && observer_.Operations(1) > 0; }));
    }

    std::unique_ptr<telephony::TagTelDrive> host_;
};
