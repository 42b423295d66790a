/*
 * Finds DTMF keys in 8 kHz linear audio, frame by frame, and makes their tones. Frame measures the
 * frame's mean power, runs a Goertzel filter at each row and column frequency, and accepts a key
 * when one row and one column dominate. The candidate_, frames_ and reported_ fields then turn
 * per-frame keys into one report per press. DtmfTone uses the same tables through FindKey.
 */
#include "telephony/sip/dtmf_detector.h"

#include <cmath>

namespace telephony::sip {
namespace {

constexpr double kRows[4] = {697, 770, 852, 941};
constexpr double kCols[4] = {1209, 1336, 1477, 1633};
constexpr char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
constexpr double kRate = 8000;
constexpr double kPi = 3.14159265358979323846;

// Returns the squared magnitude at freq from the second-order Goertzel recursion. Its scale grows
// with n, so Frame divides by count.
double Goertzel(const int16_t* x, size_t n, double freq) {
    double coeff = 2 * std::cos(2 * kPi * freq / kRate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        double s = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// Index of the strongest of four powers when it stands well above the others, else -1.
int Strongest(const double (&p)[4]) {
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (p[i] > p[best]) best = i;
    for (int i = 0; i < 4; ++i)
        if (i != best && p[i] * 6 > p[best]) return -1;
    return best;
}

bool FindKey(char key, int& row, int& col) {
    for (row = 0; row < 4; ++row)
        for (col = 0; col < 4; ++col)
            if (kKeys[row][col] == key) return true;
    return false;
}

}  // namespace

char DtmfDetector::Frame(const int16_t* samples, size_t count) {
    char key = 0;
    double energy = 0;
    for (size_t i = 0; i < count; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    // A frame whose mean square is 4000 or less (an RMS of about 63) counts as no key and is not
    // filtered.
    if (count > 0 && energy / static_cast<double>(count) > 4000.0) {  // about -40 dBm0
        double rows[4], cols[4];
        for (int i = 0; i < 4; ++i) {
            rows[i] = Goertzel(samples, count, kRows[i]);
            cols[i] = Goertzel(samples, count, kCols[i]);
        }
        // The best row and column, scaled by 2/count, must carry 70% of the frame's energy, and
        // neither tone may exceed 8 times the other.
        int r = Strongest(rows), c = Strongest(cols);
        // A tone of power P gives a Goertzel output of about P * count / 2.
        if (r >= 0 && c >= 0 && (rows[r] + cols[c]) * 2 / static_cast<double>(count) > 0.7 * energy &&
            rows[r] < cols[c] * 8 && cols[c] < rows[r] * 8)
            key = kKeys[r][c];
    }
    if (key == 0) {
        candidate_ = 0;
        frames_ = 0;
        reported_ = false;
        return 0;
    }
    if (key != candidate_) {
        candidate_ = key;
        frames_ = 1;
        reported_ = false;
        return 0;
    }
    // The second frame in a row with the same key reports it. Example: the frames 5,5,5,0,5,5
    // report 5 on the second and the sixth.
    if (++frames_ >= 2 && !reported_) {
        reported_ = true;
        return key;
    }
    return 0;
}

bool DtmfTone(char key, size_t start, int16_t* samples, size_t count) {
    int row, col;
    if (!FindKey(key, row, col)) return false;
    for (size_t i = 0; i < count; ++i) {
        double t = static_cast<double>(start + i) / kRate;
        double v = 6000 * std::sin(2 * kPi * kRows[row] * t) + 6000 * std::sin(2 * kPi * kCols[col] * t);
        samples[i] = static_cast<int16_t>(v);
    }
    return true;
}

}  // namespace telephony::sip
