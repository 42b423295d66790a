// The one process-wide instance of the database settings.
#include "db/db_settings.h"

namespace db {

DbSettings& ProcessDbSettings() {
    static DbSettings settings;
    return settings;
}

}  // namespace db
