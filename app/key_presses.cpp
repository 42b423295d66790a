// Reading the key presses of `windrelle run --keys`.
#include "app/key_presses.h"

#include <cmath>
#include <cstdlib>

namespace app {
namespace {

bool IsDtmfKey(char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

// Seconds as a decimal number (at most a day): false when text is not one.
bool ParseSeconds(const std::string& text, int64_t& ms) {
    if (text.empty()) return false;
    // Only digits and dots are allowed, so strtod never sees a sign, an exponent, hex, "inf" or
    // "nan": "1e3" is refused here.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // The end check refuses "1.2.3", where strtod stops at the second dot, and the negated
    // comparison also refuses NaN. For example, "2.5" gives 2500 ms.
    if (end != text.c_str() + text.size() || !(seconds >= 0) || seconds > 86400) return false;
    ms = static_cast<int64_t>(std::llround(seconds * 1000));
    return true;
}

}  // namespace

bool ParseKeyPresses(const std::string& list, std::vector<KeyPress>& presses, std::string& error) {
    presses.clear();
    size_t start = 0;
    // The "<=" makes an empty list, or one with a trailing comma, yield an empty last item, which
    // fails with "no keys": "1," is an error.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(start, comma - start);
        start = comma + 1;
        const size_t at = item.find('@');
        KeyPress press;
        press.keys = item.substr(0, at);
        if (press.keys.empty()) {
            error = "--keys: no keys in '" + item + "'";
            return false;
        }
        for (char c : press.keys) {
            if (!IsDtmfKey(c)) {
                error = "--keys: '" + std::string(1, c) + "' is not a key (0-9, *, #, A-D) in '" + item + "'";
                return false;
            }
        }
        if (at == std::string::npos) {
            // Keys without '@' are pressed at the start of the run.
            press.atMs = 0;
        } else {
            const std::string when = item.substr(at + 1);
            if (when.empty()) {
                error = "--keys: nothing after '@' in '" + item + "'";
                return false;
            }
            // "prompt:" needs at least one character after it. "prompt:" alone fails ParseSeconds,
            // is not numeric, and so names a prompt called "prompt:".
            if (when.rfind("prompt:", 0) == 0 && when.size() > 7) {
                press.atMs = -1;
                press.afterPrompt = when.substr(7);
            } else if (!ParseSeconds(when, press.atMs)) {
                // Text made only of digits and dots that ParseSeconds refused, such as "1.2.3" or
                // "90000", is an error rather than a prompt name; anything else, such as
                // "account", names a prompt.
                const bool numeric = when.find_first_not_of("0123456789.") == std::string::npos;
                if (numeric) {
                    error = "--keys: '" + when + "' is not a time in seconds (at most 86400)";
                    return false;
                }
                press.atMs = -1;
                press.afterPrompt = when;
            }
        }
        presses.push_back(std::move(press));
        // Stops after the item that ran to the end of the list.
        if (comma == list.size()) break;
    }
    return true;
}

}  // namespace app
