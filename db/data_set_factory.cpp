// The one place that knows which class serves which kind.
#include "db/data_set_factory.h"

#include <cstdlib>

#include "db/ado_data.h"
#include "db/dbf_data.h"
#include "db/mysql_data.h"
#include "db/syb_data.h"
#include "db/wdl_data.h"

namespace db {

// Must list the same kinds as MakeDataSet's switch, since DbOpen checks this before building.
bool IsDataSetKind(int kind) {
    return kind == 0 || kind == 1 || kind == 4 || kind == 5 || kind == 7;
}

// "db:5000" gives host "db" and port 5000. atol gives 0 for a port that is not a number.
void SplitHostPort(const std::string& text, std::string& host, long& port) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        host = text;
        port = 2013;
        return;
    }
    host = text.substr(0, colon);
    port = std::atol(text.c_str() + colon + 1);
}

std::unique_ptr<TagDataSet> MakeDataSet(int kind, const std::string& a1, const std::string& a2,
                                        const std::string& a3, const std::string& a4) {
    // An unknown kind returns null before made is used, so made is never null at the kind
    // assignment below.
    std::unique_ptr<TagDataSet> made;
    switch (kind) {
        case 0:
            made = std::make_unique<TagDbfData>(a1);
            break;
        case 1:
            made = std::make_unique<TagSybData>(a1, a2, a3, a4);
            break;
        case 4:
            // Kind 4 uses only a1 as the ODBC connection string and a4 as its log name.
            made = std::make_unique<TagAdoData>(a1, a4);
            break;
        case 5:
            made = std::make_unique<TagMySqlData>(a1, a2, a3, a4);
            break;
        case 7: {
            std::string host;
            long port = 0;
            SplitHostPort(a1, host, port);
            made = std::make_unique<TagWdlDbData>(host, port, a2, a3, a4);
            break;
        }
        default:
            return nullptr;
    }
    made->kind = kind;
    return made;
}

}  // namespace db
