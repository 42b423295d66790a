// The software board's configuration file: lines "KEY=VALUE", read like the system's other
// configuration files (blanks and tabs removed, "//" starts a comment, keys in any case).
//
//   DIGITAL=60                    digital channels, a multiple of 30 (0 .. 1920)
//   ANALOG=USER,USER,TRUNK,NONE   kinds of the analog channels in order; "4*USER" repeats
//   CONFERENCE=2                  conference card: 0 none, 1 first, 2 second generation
//   GROUPS=32                     conference groups (1 .. 512)
//   FAX=2                         fax channels (0 .. 64)
//   FAXSECONDS=2                  how long a fax transfer takes
//   FSK=YES                       the FSK sender of caller display is there
//   SERIAL=20260001               the card serial number
#include <cctype>
#include <charconv>
#include <fstream>

#include "telephony/soft_board/soft_board.h"

namespace telephony {
namespace {

// Uppercases byte by byte, casting through unsigned char because std::toupper is undefined for
// negative char values; both keys and values pass through here, so "analog=user" matches the same
// as "ANALOG=USER".
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool Number(const std::string& text, long low, long high, long& out) {
    long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
    out = v;
    return true;
}

// Expands a comma list where each item is KIND or N*KIND (N from 1 to 256), for example
// "2*USER,TRUNK" gives USER, USER, TRUNK; an empty value gives an empty list and succeeds, while
// an empty item such as the one after "USER," fails because it names no kind.
bool Kinds(const std::string& value, std::vector<int>& kinds) {
    kinds.clear();
    size_t pos = 0;
    // The loop only ends through the break at the last item; the position check merely guards the
    // substr calls.
    while (pos <= value.size() && !value.empty()) {
        size_t comma = value.find(',', pos);
        std::string item = value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        long count = 1;
        size_t star = item.find('*');
        if (star != std::string::npos) {
            if (!Number(item.substr(0, star), 1, 256, count)) return false;
            item = item.substr(star + 1);
        }
        int kind;
        if (item == "USER") kind = kAnalogUser;
        else if (item == "TRUNK") kind = kAnalogTrunk;
        else if (item == "NONE") kind = kAnalogNone;
        else return false;
        // A single item can add up to 256 entries before the total is checked, so the list is
        // rejected once the running size passes 256.
        kinds.insert(kinds.end(), static_cast<size_t>(count), kind);
        if (kinds.size() > 256) return false;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return true;
}

}  // namespace

// Fields named by keys that are absent keep whatever the caller put in cfg, and a key given twice
// keeps its last value; reading stops at the first bad line, whose 1-based number goes into error,
// so cfg may already be partly changed when false is returned.
bool ReadSoftBoardConfig(const std::string& path, SoftBoardConfig& cfg, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line;
        // Blanks are dropped everywhere on the line, so "US ER" reads as USER, and "//" is found
        // only after stripping.
        for (char c : raw) {
            if (c != ' ' && c != '\t' && c != '\r') line += c;
        }
        if (size_t cut = line.find("//"); cut != std::string::npos) line.resize(cut);
        if (line.empty()) continue;
        size_t eq = line.find('=');
        // Fills error and returns false, so each check below can end the read with a single return
        // bad(...).
        auto bad = [&](const std::string& why) {
            error = path + " line " + std::to_string(lineNo) + ": " + why;
            return false;
        };
        if (eq == std::string::npos) return bad("not KEY=VALUE");
        std::string key = Upper(line.substr(0, eq));
        std::string value = Upper(line.substr(eq + 1));
        long n = 0;
        if (key == "DIGITAL") {
            // For example 60 passes, while 45 fails because 45 % 30 is 15.
            if (!Number(value, 0, 1920, n) || n % 30 != 0) return bad("DIGITAL must be a multiple of 30 up to 1920");
            cfg.digital = static_cast<int>(n);
        } else if (key == "ANALOG") {
            if (!Kinds(value, cfg.analogKinds)) return bad("ANALOG lists USER, TRUNK or NONE (at most 256)");
        } else if (key == "CONFERENCE") {
            if (!Number(value, 0, 2, n)) return bad("CONFERENCE is 0, 1 or 2");
            cfg.confGeneration = static_cast<int>(n);
        } else if (key == "GROUPS") {
            if (!Number(value, 1, 512, n)) return bad("GROUPS is 1 to 512");
            cfg.confGroups = static_cast<int>(n);
        } else if (key == "FAX") {
            if (!Number(value, 0, 64, n)) return bad("FAX is 0 to 64");
            cfg.faxChannels = static_cast<int>(n);
        } else if (key == "FAXSECONDS") {
            if (!Number(value, 0, 600, n)) return bad("FAXSECONDS is 0 to 600");
            cfg.faxSeconds = static_cast<int>(n);
        } else if (key == "FSK") {
            if (value == "YES" || value == "TRUE" || value == "1") cfg.fsk = true;
            else if (value == "NO" || value == "FALSE" || value == "0") cfg.fsk = false;
            else return bad("FSK is YES or NO");
        } else if (key == "SERIAL") {
            if (!Number(value, 0, 2147483647L, n)) return bad("SERIAL is a number");
            cfg.serial = n;
        } else {
            // An unrecognised key is an error rather than being ignored.
            return bad("unknown key " + key);
        }
    }
    return true;
}

}  // namespace telephony
