// Process-wide settings of the database subsystem that the run configuration
// reader fills at start (DB_MAX_CONN, DB_BITFIELD_IS_DIGIT). Written on the
// window thread before any line runs; read by every thread afterwards.
#pragma once

namespace db {

struct DbSettings {
    int maxConn = 0;               // DB_MAX_CONN: connection pool size; below 1 no pool
    bool bitfieldIsDigit = false;  // DB_BITFIELD_IS_DIGIT: bit fields read "1" / "0"
};

DbSettings& ProcessDbSettings();

}  // namespace db
