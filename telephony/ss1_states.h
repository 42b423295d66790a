// SS1 channel state codes as the board reports them, with the names the system lists for
// them, written once. Codes 5, 7, 8, 11, 12, 18 and any code not listed are settled states;
// the others are transitional (a call is being set up or cleared).
#pragma once

namespace telephony {

#define SS1_STATES(X)   \
    X(0, kSs1Free, "FREE")  \
    X(1, kSs1Used, "USED")  \
    X(2, kSs1RCal, "RCAL")  \
    X(3, kSs1RMfc, "RMFC")  \
    X(4, kSs1RStp, "RSTP")  \
    X(5, kSs1RFal, "RFAL")  \
    X(6, kSs1Dlay, "DLAY")  \
    X(7, kSs1Wait, "WAIT")  \
    X(8, kSs1Conn, "CONN")  \
    X(11, kSs1Blocked, "BLK!") \
    X(12, kSs1Over, "OVER") \
    X(13, kSs1Dis, "DIS!")  \
    X(14, kSs1RDil, "RDIL") \
    X(15, kSs1DCal, "DCAL") \
    X(16, kSs1DMfc, "DMFC") \
    X(17, kSs1DStp, "DSTP") \
    X(18, kSs1SFal, "SFAL")

enum Ss1State : int {
#define SS1_STATE_ENUM(code, name, text) name = code,
    SS1_STATES(SS1_STATE_ENUM)
#undef SS1_STATE_ENUM
};

// The listed name of an SS1 state code; "?" for a code not in the list.
inline const char* Ss1StateName(int code) {
    switch (code) {
#define SS1_STATE_CASE(code, name, text) \
    case code:                           \
        return text;
        SS1_STATES(SS1_STATE_CASE)
#undef SS1_STATE_CASE
    }
    return "?";
}

// True for a settled state code.
inline bool Ss1Settled(int code) {
    switch (code) {
        case 0: case 1: case 2: case 3: case 4: case 6:
        case 13: case 14: case 15: case 16: case 17:
            return false;
        default:
            return true;
    }
}

}  // namespace telephony
