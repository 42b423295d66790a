// `ReadCfgFile`, the reader of "RoRurRun.cfg" that fills the run configuration
// (base/run_cfg.h) on the window thread at start.
#pragma once

#include <string>

#include "base/run_cfg.h"
#include "db/db_settings.h"

namespace app {

using base::RunCfg;
using base::TagRunCfg;

// Texts of the overlap error box.
inline constexpr const char* kLinesOverlapText = "Error : RoRurRun.Cfg : lines overlap";
using base::kCfgErrorTitle;

// Reads a configuration file into cfg: run keys into the record (DB_MAX_CONN
// and DB_BITFIELD_IS_DIGIT into dbSettings), line sections into the highest
// line and the script list, both of which are reset first. Keys absent from
// the file keep their earlier values. Returns 0; -1 when cfg is null; -2 when
// the file cannot be opened (raw log "ReadCfgFile Err"); -3 when a line
// number appears twice (error, when given, receives kLinesOverlapText).
int ReadCfgFile(const std::string& fileName, TagRunCfg* cfg, std::string* error = nullptr,
                db::DbSettings& dbSettings = db::ProcessDbSettings());

// Reads the configuration file for a new line host, as the shell does at start: 0, or
// -100 when the file cannot be read or its line sections overlap; each failure raises its
// operator alert ("\"NAME\" File Open Error.", after the overlap text).
int ReadHostCfg(const char* fileName, TagRunCfg* cfg);

}  // namespace app
