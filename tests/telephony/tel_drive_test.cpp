// The line host without scripts: configuration to line table, names, the line list,
// the card kinds GetCall reports, the counts, failures and the order of destruction.
#include "telephony/tel_drive.h"

#include <gtest/gtest.h>

#include "telephony/call_directory.h"
#include "telephony/lines_list.h"
#include "tests/telephony/line_host_fixture.h"

namespace {

using line_host_test::LineHostTest;
using telephony::TagTelDrive;

// kDig is the board line type used for every board line in these tests; each such entry becomes a
// physical line named "E1:NN" placed ahead of the virtual lines.
constexpr uint8_t kDig = telephony::kLineDig;

// These are the rules in LinesList.txt: 36 dashes after the header and between groups of lines,
// and 46 equals signs before and after the per-type statistics.
const std::string kDashes(36, '-');
const std::string kEquals(46, '=');

using TelDrive = LineHostTest;

// Two board lines plus VIR_LINES_NUM=2 give four lines: 0 and 1 are the board lines, and 2 and 3
// are the virtual lines, numbered on after the board. No line has an interpreter until something
// loads one.
TEST_F(TelDrive, BoardLinesFirstThenVirtualLinesWithTheirListAndKinds) {
    // The second argument lists the board's line types, one entry per board line.
    // LANGUAGE_TYPE=English switches the virtual line names to English.
    auto host = MakeHost("LANGUAGE_TYPE=English\nVIR_LINES_NUM=2\n0-3=a.kvs\n", {kDig, kDig});
    ASSERT_EQ(host->Status(), 0);
    ASSERT_EQ(host->LineCount(), 4);
    const char* names[] = {"E1:00", "E1:01", "VirtualLine0#", "VirtualLine1#"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(host->Line(i), nullptr);
        EXPECT_EQ(host->Line(i)->lineNo, i);
        EXPECT_EQ(host->Line(i)->name, names[i]);
        EXPECT_EQ(host->Line(i)->pBasic.load(), nullptr);
    }
    // Line( returns null for any index outside 0..LineCount()-1, and that includes negative ones.
    EXPECT_EQ(host->Line(4), nullptr);
    EXPECT_EQ(host->Line(-1), nullptr);

    // The expected list is the line count, a header, each group in columns of number, type and
    // name, and then one "first-last = TYPE (count)" range per type.
    EXPECT_EQ(ReadAll("LinesList.txt"),
              "linesCount: 4\n"
              "线路号  类型  名称\n" +
                  kDashes + "\n" +
                  "     0  DIG   E1:00\n"
                  "     1  DIG   E1:01\n" +
                  kDashes + "\n" +
                  "     2  VIR   VirtualLine0#\n"
                  "     3  VIR   VirtualLine1#\n" +
                  kEquals + "\n" + "线路统计：\n" +
                  "0-1 = DIG  (2)\n"
                  "2-3 = VIR  (2)\n" +
                  kEquals + "\n");

    // The host answers for the lines of the process.
    ASSERT_EQ(telephony::GetCallDirectory(), host.get());
    uint8_t kind = 99;
    EXPECT_EQ(host->GetCall(1, kind), host->Line(1)->pKvCall.get());
    EXPECT_EQ(kind, telephony::kCardPhys);
    EXPECT_EQ(telephony::GetCallDirectory()->GetCall(3, kind), host->Line(3)->pKvCall.get());
    EXPECT_EQ(kind, telephony::kCardVir);

    // The level is raised before the out-of-range lookups so that their diagnostic, with each
    // card's line count, can be found in the raw log below.
    base::SetLogLevel(3);  // run log lines are copied into the raw log
    // For an index past the end or a negative one, GetCall returns null and still sets kind, here
    // to kCardNone.
    for (int beyond : {4, -1}) {
        kind = 0;
        EXPECT_EQ(host->GetCall(beyond, kind), nullptr);
        EXPECT_EQ(kind, telephony::kCardNone);
    }
    EXPECT_TRUE(
        RawLogHas("TagTelDrive::GetCall(ch=4): pPhyCard->telCount=2, pSipCard->telCount=0, "
                  "pVirCard->telCount=2"));

    // The host is registered as the drive as well, so destroying it must clear both the drive and
    // the call directory globals.
    telephony::SetTelDrive(host.get());
    host.reset();
    EXPECT_EQ(telephony::GetCallDirectory(), nullptr);
    EXPECT_EQ(telephony::GetTelDrive(), nullptr);
}

TEST_F(TelDrive, VirtualLineCountAndNames) {
    // A missing configuration and a negative VIR_LINES_NUM both still give one virtual line. The
    // default names are the Chinese ones, and "EN" selects the English names just as "English"
    // does.
    struct Case {
        const char* cfg;  // null: the host is built without a configuration
        int lines;
        const char* lastName;
    } cases[] = {
        {nullptr, 1, "虚拟线路0#"},
        {"VIR_LINES_NUM=-4\n", 1, "虚拟线路0#"},
        {"VIR_LINES_NUM=3\n", 3, "虚拟线路2#"},
        {"VIR_LINES_NUM=3\nLANGUAGE_TYPE=EN\n", 3, "VirtualLine2#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cfg != nullptr ? c.cfg : "none");
        // The fixture's configuration is reset for each case so that settings from an earlier case
        // cannot carry over.
        cfg_ = base::TagRunCfg{};
        std::unique_ptr<TagTelDrive> host;
        if (c.cfg != nullptr) {
            host = MakeHost(c.cfg);
        } else {
            // MakeHost needs a configuration, so this case builds the host directly from a null
            // one.
            host = std::make_unique<TagTelDrive>(nullptr);
        }
        ASSERT_EQ(host->Status(), 0);
        ASSERT_EQ(host->LineCount(), c.lines);
        EXPECT_EQ(host->Line(c.lines - 1)->name, c.lastName);
        EXPECT_EQ(host->PhyCard()->status, -1);  // no board in this build
        EXPECT_EQ(host->PhyCard()->telCount, 0);
        EXPECT_EQ(host->SipCard()->telCount, 0);
    }
}

TEST_F(TelDrive, TotalLinesNumCutsLoadingListingAndCounting) {
    auto host = MakeHost("TOTAL_LINES_NUM=10\nVIR_LINES_NUM=2\n", std::vector<uint8_t>(32, kDig));
    ASSERT_EQ(host->Status(), 0);
    EXPECT_EQ(host->LineCount(), 10);
    EXPECT_EQ(host->Line(10), nullptr);
    EXPECT_EQ(host->LoadLine(10, "a.kvs", false), -1);
    int ex = 0, in = 0, vir = 0, ip = 0;
    // All ten remaining lines are DIG board lines, and CountLinesByType counts them as external.
    EXPECT_EQ(host->CountLinesByType(ex, in, vir, ip), 10);
    EXPECT_EQ(ex, 10);
    EXPECT_EQ(vir, 0);
    const std::string list = ReadAll("LinesList.txt");
    // rfind with position 0 returns 0 only when the file begins with the text.
    EXPECT_EQ(list.rfind("linesCount: 10\n", 0), 0u);
    EXPECT_NE(list.find("     9  DIG   E1:09\n"), std::string::npos);
    EXPECT_EQ(list.find("E1:10"), std::string::npos);
    EXPECT_NE(list.find("0-9 = DIG  (10)\n"), std::string::npos);

    // A value that does not cut leaves every line.
    cfg_ = base::TagRunCfg{};
    // 40 is more than the 32 + 2 = 34 lines there are, so no line is cut.
    host = MakeHost("TOTAL_LINES_NUM=40\nVIR_LINES_NUM=2\n", std::vector<uint8_t>(32, kDig));
    EXPECT_EQ(host->LineCount(), 34);
}

TEST_F(TelDrive, UnreadableOrOverlappingConfigurationBuildsNoHost) {
    EXPECT_EQ(app::ReadHostCfg("missing.cfg", &cfg_), -100);
    EXPECT_EQ(MakeHost("VIR_LINES_NUM=9\n7=a.kvs\n6-8=b.kvs\n"), nullptr);
    // When no host is built, no line list is written.
    EXPECT_FALSE(Exists("LinesList.txt"));
    EXPECT_EQ(Alerts(), (std::vector<std::string>{
                            "Windrelle System|\"missing.cfg\" File Open Error.",
                            "Windrelle System|Error : RoRurRun.Cfg : lines overlap",
                            "Windrelle System|\"RoRurRun.cfg\" File Open Error.",
                        }));
}

// With no board and VIR_LINES_NUM=0 there are no lines, so the "0=a.kvs" entry has nothing to
// attach to. The list keeps only its header and an empty statistics section.
TEST_F(TelDrive, WithoutLinesTheListIsEmptyAndRunRefuses) {
    auto host = MakeHost("VIR_LINES_NUM=0\n0=a.kvs\n");
    ASSERT_EQ(host->Status(), 0);
    EXPECT_EQ(host->LineCount(), 0);
    EXPECT_EQ(ReadAll("LinesList.txt"),
              "linesCount: 0\n"
              "线路号  类型  名称\n" +
                  kEquals + "\n" + "线路统计：\n" + kEquals + "\n");
    // Run refuses with -1 and raises an alert, yet RunStarted still turns true.
    EXPECT_EQ(host->Run("RoRurRun.cfg"), -1);
    EXPECT_TRUE(host->RunStarted());
    EXPECT_EQ(Alerts(), std::vector<std::string>{"Windrelle System|Lines number is 0"});
}

// Run on a configuration it cannot open returns -2 and raises an alert, and AllLoaded stays true
// afterwards.
TEST_F(TelDrive, RunOfAnUnreadableFile) {
    auto host = MakeHost("VIR_LINES_NUM=1\n");
    EXPECT_EQ(host->Run("gone.cfg"), -2);
    EXPECT_EQ(Alerts(), std::vector<std::string>{"Windrelle System|Open cfg file error: gone.cfg"});
    EXPECT_TRUE(host->AllLoaded());
}

TEST_F(TelDrive, CountsByTypeAndCallState) {
    using telephony::LineType;
    // Board lines: external, external, internal, recording, SIP; then two virtual lines.
    auto host = MakeHost("VIR_LINES_NUM=2\n",
                         {telephony::kLineDig, telephony::kLineAEx, telephony::kLineAIn,
                          telephony::kLineRec, telephony::kLineSip});
    // The count is five board lines plus two virtual lines.
    ASSERT_EQ(host->LineCount(), 7);
    auto setState = [&](int line, int state) { host->Line(line)->pKvCall->SetState(state); };
    setState(0, telephony::kCallConnected);
    setState(1, telephony::kCallDialling);
    setState(3, telephony::kCallConnected);  // recording: counted in the total only
    setState(4, telephony::kCallDialling);
    setState(5, telephony::kCallConnected);
    setState(6, telephony::kCallRinging);

    // Starting the outputs at -1 shows that CountLinesByType and CountConnectedLines overwrite
    // them, unlike CountDialingLines below.
    int ex = -1, in = -1, vir = -1, ip = -1;
    EXPECT_EQ(host->CountLinesByType(ex, in, vir, ip), 7);
    EXPECT_EQ((std::vector<int>{ex, in, vir, ip}), (std::vector<int>{2, 1, 2, 1}));
    EXPECT_EQ(host->CountConnectedLines(ex, in, vir, ip), 3);
    EXPECT_EQ((std::vector<int>{ex, in, vir, ip}), (std::vector<int>{1, 0, 1, 0}));
    ex = 5;
    ip = 5;  // dialling lines are added to what the caller passes
    EXPECT_EQ(host->CountDialingLines(ex, ip), 2);
    EXPECT_EQ(ex, 6);
    EXPECT_EQ(ip, 6);

    // Without an interpreter a line reports neither talk time nor blocked state.
    int seconds = -1;
    int64_t start = -1;
    EXPECT_FALSE(host->GetTalkTime(0, seconds, start));
    EXPECT_FALSE(host->GetTalkTime(7, seconds, start));
    EXPECT_EQ(host->GetBlockState(0), -1);
    EXPECT_EQ(host->GetBlockState(-1), -1);
    EXPECT_EQ(host->KeyDisplayMode(0), -1);
    EXPECT_EQ(host->KeyDisplayMode(7), -1);
    EXPECT_EQ(host->CountWaitingReload(), 0);
}

TEST_F(TelDrive, DestructionFreesChannelsLinesThenDriversInOrder) {
    auto host = MakeHost("VIR_LINES_NUM=1\n", {kDig, kDig});
    // Removing the raw log first leaves only the destructor's lines for the exact comparison.
    std::remove("RawLog.txt");
    host.reset();
    EXPECT_EQ(
        RawLog(),
        (std::vector<std::string>{
            "Driver Close...",          "CloseAllTelLine()...",     "CloseAllTelLine(): 1",
            "CloseAllTelLine(): 2",     "CloseAllTelLine(): 3",     "\tCloseAllTelLine()3: 0",
            "\tCloseAllTelLine()3: 1",  "\tCloseAllTelLine()3: 2",  "CloseAllTelLine(): 4",
            "CloseAllTelLine() OK.",    "channel 0 freed",          "channel 1 freed",
            "pPhyCard->FreeLine() OK.", "pSipCard->FreeLine() OK.", "pVirCard->FreeLine() OK.",
            "delete pVirCard OK.",      "delete pSipCard OK.",      "board freed",
            "delete pPhyCard OK.",      "Driver Closed.",
        }));
}

TEST_F(TelDrive, ConstructionLogsItsSteps) {
    auto host = MakeHost("VIR_LINES_NUM=1\n");
    EXPECT_EQ(RawLog(), (std::vector<std::string>{"MakeCardDrive() ...", "MakeCardDrive() OK.",
                                                  "Init Lines ...", "Driver OK."}));
}

}  // namespace
