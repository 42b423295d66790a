// The run configuration `TagRunCfg`: every run key of "RoRurRun.cfg" with its
// default, and `ReadCfgFile`, which fills it. Fields are named after their run
// keys. The record is written only by ReadCfgFile on the window thread at
// start and read by every thread afterwards without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/db_settings.h"

namespace app {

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
};

// The one process-wide run configuration, holding the defaults until read.
TagRunCfg& RunCfg();

// Texts of the overlap error box.
inline constexpr const char* kLinesOverlapText = "Error : RoRurRun.Cfg : lines overlap";
inline constexpr const char* kCfgErrorTitle = "Windrelle System";

// Reads a configuration file into cfg: run keys into the record (DB_MAX_CONN
// and DB_BITFIELD_IS_DIGIT into dbSettings), line sections into the highest
// line and the script list, both of which are reset first. Keys absent from
// the file keep their earlier values. Returns 0; -1 when cfg is null; -2 when
// the file cannot be opened (raw log "ReadCfgFile Err"); -3 when a line
// number appears twice (error, when given, receives kLinesOverlapText).
int ReadCfgFile(const std::string& fileName, TagRunCfg* cfg, std::string* error = nullptr,
                db::DbSettings& dbSettings = db::ProcessDbSettings());

}  // namespace app
