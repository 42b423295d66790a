// Reader of "RoRurRun.cfg": one table maps every run key to the rule that
// reads its value; keys beginning with a digit are line sections.
#include "app/run_cfg.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "app/cfg_line.h"
#include "app/line_sections.h"
#include "base/log.h"
#include "engine/operator_alert.h"
#include "engine/run_key_bounds.h"
#include "engine/text_limit.h"

namespace app {
namespace {

// Expects text already upper-cased by the caller.
bool IsYes(const std::string& upper) {
    return upper == "YES" || upper == "TRUE" || upper == "1";
}

// "YES", "TRUE" or "1" give 1, otherwise the decimal value.
int YesOrDecimal(const std::string& value) {
    std::string upper = AsciiUpper(value);
    // "yes" gives 1 and "2" gives 2; any other text goes to ParseDecimal.
    return IsYes(upper) ? 1 : ParseDecimal(upper);
}

// Bounds of the keys that size memory or threads or set a delay: an absurd value is clamped
// or refused (engine/run_key_bounds.h), never allocated.
constexpr int kMaxLoadDelayMs = 60000;
constexpr int kMaxMsgNumBound = 1000000;
constexpr int kMaxDbConn = 512;

// One row of the key table: the upper-case key name and the function that stores its value into
// the run settings or the database settings.
struct RunKey {
    const char* key;
    void (*apply)(TagRunCfg& cfg, db::DbSettings& dbs, const std::string& value);
};

// clang-format off
const RunKey kRunKeys[] = {
    {"IS_DISP_SENTE", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        std::string u = AsciiUpper(v);
        // 1 for a yes value, 2 for "NOTE", 0 for anything else.
        c.isDispSente = IsYes(u) ? 1 : (u == "NOTE" ? 2 : 0);
    }},
    {"VIR_LINES_NUM", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        // INT_MIN as the lower bound leaves only kMaxVirLinesNum to limit the value.
        c.virLinesNum = engine::ClampRunKey("VIR_LINES_NUM", ParseDecimal(v), INT_MIN, kMaxVirLinesNum);
    }},
    {"TOTAL_LINES_NUM", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        c.totalLinesNum = ParseDecimal(v);
    }},
    {"TITLE1", [](TagRunCfg& c, db::DbSettings&, const std::string& v) { c.title1 = v; }},
    {"TITLE2", [](TagRunCfg& c, db::DbSettings&, const std::string& v) { c.title2 = v; }},
    {"TITLE3", [](TagRunCfg& c, db::DbSettings&, const std::string& v) { c.title3 = v; }},
    {"FORM_TITLE", [](TagRunCfg& c, db::DbSettings&, const std::string& v) { c.formTitle = v; }},
    {"LANGUAGE_TYPE", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        std::string u = AsciiUpper(v);
        // Any text other than ENGLISH or EN, in any letter case, sets false.
        c.languageType = u == "ENGLISH" || u == "EN";
    }},
    {"IS_SHOW_FORM", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        c.isShowForm = IsYes(AsciiUpper(v));
    }},
    {"COL_GROUP_NUM", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        int n = ParseDecimal(v);
        // A value outside 1..10 is refused and the previous colGroupNum is kept.
        if (engine::AcceptRunKey("COL_GROUP_NUM", n, 1, 10)) c.colGroupNum = n;
    }},
    {"MONITOR_PORT", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        int n = ParseDecimal(v);
        // Zero or negative values leave the earlier port.
        if (n > 0) c.monitorPort = n;
    }},
    {"MONITOR_MAX_CONN", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        int n = ParseDecimal(v);
        if (engine::AcceptRunKey("MONITOR_MAX_CONN", n, INT_MIN, 10)) c.monitorMaxConn = n;
    }},
    {"IS_WRITE_LOG", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        c.isWriteLog = YesOrDecimal(v);
    }},
    {"IS_IMMEDIATE_LOG", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        c.isImmediateLog = YesOrDecimal(v);
    }},
    {"IS_DISP_TALKTIME", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        c.isDispTalktime = YesOrDecimal(v);
    }},
    {"LOAD_DELAY", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        // std::max raises values below 5 to 5 first, so "0" gives 5; values above 60000 meet the
        // upper bound.
        c.loadDelay =
            engine::ClampRunKey("LOAD_DELAY", std::max(ParseDecimal(v), 5), 5, kMaxLoadDelayMs);
    }},
    {"DISP_DELAY", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        c.dispDelay = engine::ClampRunKey("DISP_DELAY", ParseDecimal(v), 100, 15000);
    }},
    {"LOG_FILE", [](TagRunCfg& c, db::DbSettings&, const std::string& v) { c.logFile = v; }},
    {"LOG_SIZE", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        // Megabytes to bytes after bounding to 2..80: "10" gives 10485760, and 80 MiB still fits
        // in uint32_t.
        c.logSize =
            static_cast<uint32_t>(engine::ClampRunKey("LOG_SIZE", ParseDecimal(v), 2, 80)) *
            1048576u;
    }},
    {"MAX_MSG_NUM", [](TagRunCfg& c, db::DbSettings&, const std::string& v) {
        c.maxMsgNum = engine::ClampRunKey("MAX_MSG_NUM", ParseDecimal(v), 0, kMaxMsgNumBound);
    }},
    {"DB_MAX_CONN", [](TagRunCfg&, db::DbSettings& d, const std::string& v) {
        d.maxConn = engine::ClampRunKey("DB_MAX_CONN", ParseDecimal(v), INT_MIN, kMaxDbConn);
    }},
    {"MAX_TEXT_SIZE", [](TagRunCfg&, db::DbSettings&, const std::string& v) {
        // Changes the process-wide text limit while parsing, not through the returned settings: 4
        // gives 4 << 20 = 4194304 bytes.
        const int mib = engine::ClampRunKey("MAX_TEXT_SIZE", ParseDecimal(v),
                                            engine::kMinTextSizeMiB, engine::kMaxTextSizeMiB);
        engine::SetMaxTextBytes(static_cast<size_t>(mib) << 20);
    }},
    {"DB_BITFIELD_IS_DIGIT", [](TagRunCfg&, db::DbSettings& d, const std::string& v) {
        d.bitfieldIsDigit = YesOrDecimal(v) != 0;
    }},
};
// clang-format on

void ApplyRunKey(const std::string& key, const std::string& value, TagRunCfg& cfg,
                 db::DbSettings& dbs) {
    // Every key is recorded under its upper-case name, including keys the table does not know; a
    // repeated key overwrites the earlier value.
    std::string upper = AsciiUpper(key);
    cfg.keys[upper] = value;
    // Linear search over the table; a key not in it has no effect beyond the keys map.
    for (const RunKey& k : kRunKeys) {
        if (upper == k.key) {
            k.apply(cfg, dbs, value);
            return;
        }
    }
}

}  // namespace

int ReadCfgFile(const std::string& fileName, TagRunCfg* cfg, std::string* error,
                db::DbSettings& dbSettings) {
    if (cfg == nullptr) return -1;
    FILE* f = std::fopen(fileName.c_str(), "r");
    if (f == nullptr) {
        base::WriteRawLog("ReadCfgFile Err");
        return -2;
    }
    // Only the line-section results are reset; run keys absent from the file keep the values cfg
    // already had.
    cfg->maxLineNo = 0;
    cfg->scriptFiles.clear();
    std::unordered_set<int> seen;
    std::string raw, key, value;
    while (ReadCfgLine(f, &raw)) {
        if (!SplitCfgLine(CleanCfgLine(raw), &key, &value)) continue;
        // Keys that are empty or do not start with a digit are run keys; digit-led keys name line
        // sections.
        if (key.empty() || key[0] < '0' || key[0] > '9') {
            ApplyRunKey(key, value, *cfg, dbSettings);
            continue;
        }
        for (int line : ParseLineList(key)) {
            cfg->maxLineNo = std::max(cfg->maxLineNo, line);
            // A line number seen before, in this or an earlier section, stops the read with -3 and
            // the overlap text; sections read so far stay in scriptFiles.
            if (!seen.insert(line).second) {
                if (error != nullptr) *error = kLinesOverlapText;
                std::fclose(f);
                return -3;
            }
        }
        // One script file per section, in file order, stored after GbkUpper.
        cfg->scriptFiles.push_back(GbkUpper(value));
    }
    std::fclose(f);
    return 0;
}

int ReadHostCfg(const char* fileName, TagRunCfg* cfg) {
    std::string overlap;
    const int ret = ReadCfgFile(fileName, cfg, &overlap);
    if (ret == 0) return 0;
    // An overlap raises its own alert first; every nonzero result then raises the file-open alert
    // as well and returns -100.
    if (ret == -3) engine::RaiseOperatorAlert({kCfgErrorTitle, overlap, ""});
    char text[600];
    // snprintf cuts a long file name so the whole text fits in 600 bytes.
    std::snprintf(text, sizeof text, "\"%s\" File Open Error.", fileName);
    engine::RaiseOperatorAlert({kCfgErrorTitle, text, ""});
    return -100;
}

}  // namespace app
