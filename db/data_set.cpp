// Helpers shared by every data set.
#include "db/data_set.h"

namespace db {

bool SameNameNoCase(std::string_view a, std::string_view b) {
    // Names of different lengths differ at once. Only ASCII A–Z are folded, so other bytes,
    // multibyte text included, must match exactly.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace db
