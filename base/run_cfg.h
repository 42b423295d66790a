// The run configuration `TagRunCfg`: every run key of "RoRurRun.cfg" that the shell and the
// line host use, with its default, and every key as read from the file, so that each
// subsystem reads its own keys (RunKeyText, RunKeyInt) without a field here. The process
// shell's configuration reader fills the record on the window thread at start; every thread
// reads it afterwards without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct TagRunCfg {
    int isDispSente = 1;               // IS_DISP_SENTE: 1 source text, 2 "//" note, 0 nothing
    int virLinesNum = 2;               // VIR_LINES_NUM
    int totalLinesNum = 0;             // TOTAL_LINES_NUM: above 0 cuts the line table
    std::string title1 = "用户消息1";  // TITLE1..TITLE3: user column headers
    std::string title2 = "用户消息2";
    std::string title3 = "用户消息3";
    std::string formTitle;                 // FORM_TITLE: empty gives the default caption
    bool languageType = false;             // LANGUAGE_TYPE: true for English
    bool isShowForm = true;                // IS_SHOW_FORM
    int colGroupNum = 1;                   // COL_GROUP_NUM: 1..10
    int monitorPort = 2004;                // MONITOR_PORT
    int monitorMaxConn = 0;                // MONITOR_MAX_CONN: 0 or less, no monitoring server
    int maxLineNo = 0;                     // highest line number of any line section (computed)
    int isWriteLog = 0;                    // IS_WRITE_LOG: logging level
    int isImmediateLog = 1;                // IS_IMMEDIATE_LOG
    int isDispTalktime = 0;                // IS_DISP_TALKTIME
    int loadDelay = 125;                   // LOAD_DELAY: at least 5
    int dispDelay = 500;                   // DISP_DELAY, ms: 100..15000
    std::vector<std::string> scriptFiles;  // one upper-cased name per line section (computed)
    std::string logFile = "msg_log.txt";   // LOG_FILE
    uint32_t logSize = 2100000;            // LOG_SIZE, bytes: 2..80 MiB once read
    int maxMsgNum = 2048;                  // MAX_MSG_NUM: message queue limit, 0 no limit

    // Every run key as read (upper-cased key, value with blanks removed), the last
    // occurrence winning; line sections are not in it.
    std::map<std::string, std::string, std::less<>> keys;
};

// The title of the operator alerts about the configuration.
inline constexpr const char* kCfgErrorTitle = "Windrelle System";

// The one process-wide run configuration, holding the defaults until read.
TagRunCfg& RunCfg();

// The value of a run key of the process-wide configuration (key in upper case), or
// fallback when the file did not set it.
std::string RunKeyText(std::string_view key, std::string_view fallback = {});
// The decimal value of a run key (leading digits with an optional sign; text without
// digits gives 0), or fallback when the file did not set it.
int RunKeyInt(std::string_view key, int fallback);
// Tests only, while no other thread reads the configuration: sets a key's value (an empty
// key name is ignored).
void SetRunKeyForTest(std::string_view key, std::string_view value);

}  // namespace base
