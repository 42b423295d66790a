// The line host of `windrelle run`: the script is line N of a host of virtual lines, the
// process's host and monitor find the line and its interpreter while it runs, and
// everything is unlinked and freed in order afterwards.
#include "app/run_host.h"

#include <gtest/gtest.h>

#include "base/closing_flag.h"
#include "engine/tag_tel_basic.h"
#include "monitor/display.h"
#include "monitor/line_record.h"
#include "monitor/line_run_observer.h"
#include "telephony/call_directory.h"
#include "telephony/tel_drive.h"
#include "telephony/vir_call.h"
#include "temp_dir.h"

namespace {

using RunHostTest = TempDirTest;

TEST_F(RunHostTest, ScriptRunsOnItsVirtualLineSeenByTheHostAndTheMonitor) {
    // A configuration in the working directory is not read: it would make one line named
    // in English.
    WriteAll("RoRurRun.cfg", "VIR_LINES_NUM=1\nLANGUAGE_TYPE=1\n0=other.kvs\n");
    WriteAll("s.kvs",
             "DispInfo(0, \"on line\")\nHangup()\nreturn(0)\nOnDisconn()\n"
             "DispInfo(1, \"hung up\")\nreturn(0)\n");
    {
        app::RunHost host("s.kvs", 3);
        ASSERT_EQ(host.InitRet(), 0);
        telephony::TagTelDrive& drive = host.Drive();
        EXPECT_EQ(telephony::GetTelDrive(), &drive);
        EXPECT_EQ(telephony::GetCallDirectory(), &drive);
        EXPECT_EQ(monitor::GetMonitor(), &host.Monitor());
        EXPECT_EQ(drive.LineCount(), 4);
        telephony::TagTelLine* line = drive.Line(3);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->name, "虚拟线路3#");
        EXPECT_NE(dynamic_cast<telephony::TagVirCall*>(line->pKvCall.get()), nullptr);

        engine::TagTelBasic* basic = host.Basic();
        ASSERT_NE(basic, nullptr);
        EXPECT_EQ(line->pBasic.load(), basic);
        EXPECT_EQ(basic->Line(), line);
        EXPECT_EQ(basic->Channel(), line->pKvCall.get());
        EXPECT_EQ(basic->LineNo(), 3);
        // The host's queries find the interpreter on line 3 and on no other line.
        EXPECT_EQ(drive.GetBlockState(3), 0);
        EXPECT_EQ(drive.GetBlockState(2), -1);

        basic->Run();
        EXPECT_EQ(host.Monitor().CellText(3, 5), "on line");
        EXPECT_EQ(host.Monitor().CellText(3, 6), "hung up");
        EXPECT_EQ(line->pKvCall->State(), telephony::kCallDisconnHandled);
        // The line's run status reaches the monitor; its statements are not
        // published, since a run has no grid to show them in.
        EXPECT_EQ(host.Monitor().LineState(3), 4);
        EXPECT_EQ(host.Monitor().CellText(3, monitor::kCellStatus), "已停止");
        const bool closing = base::IsCloseing();
        base::SetCloseing(false);
        EXPECT_EQ(host.Observer().Publish(), 0);
        base::SetCloseing(closing);
        EXPECT_EQ(host.Monitor().CellText(3, monitor::kCellRunInfo), "");
    }
    EXPECT_EQ(telephony::GetTelDrive(), nullptr);
    EXPECT_EQ(telephony::GetCallDirectory(), nullptr);
    EXPECT_EQ(monitor::GetMonitor(), nullptr);
    EXPECT_FALSE(Exists("LinesList.txt"));
}

}  // namespace
