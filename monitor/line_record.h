// One line's entry in the monitor table (`TagLineRec`) and the colour palette of the line
// grid. A record holds the eight cell texts of the line's grid row with a changed byte per
// cell, the line's state, the two flags the main window's tick keeps, and two colour pairs
// (status cells 0-4, user cells 5-7) as palette indexes.
//
// Threads. Cell texts are written by the lines' threads, the line host's load threads and
// the main window's tick, and read by the window thread (grid refresh) and the remote
// control server. A text and its changed byte are therefore guarded together by a small
// per-record mutex: a reader copies the text (and clears the byte) in one step, so it sees
// the old or the new text whole, never a string in the middle of being replaced. Nothing
// else is called while that mutex is held. The state, the flags and the colour pairs are
// single atomic words (relaxed order); each colour pair is packed into one word, so a pair
// written by one thread is never read half old, half new.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace monitor {

inline constexpr int kCellCount = 8;
inline constexpr int kStatusCellCount = 5;  // cells 0-4 take the status pair, 5-7 the user pair

// Cells of a line's row.
enum CellNo : int {
    kCellLine = 0,     // "%d : %s", line number and line name
    kCellScript = 1,   // script file name
    kCellStatus = 2,   // status text
    kCellKeys = 3,     // keys received, or typed by the operator on a virtual line
    kCellRunInfo = 4,  // the statement being executed
    kCellUser0 = 5,    // user texts 0-2 in cells 5-7
};

// A line's state in the monitor.
enum LineState : uint8_t {
    kStateInitFailed = 0,
    kStateUnset = 1,  // no script configured
    kStateLoading = 2,
    kStateRunning = 3,
    kStateEnded = 4,
};

// Palette indexes used by the status rules.
enum PaletteIndex : int {
    kBlack = 0,
    kBlue = 1,
    kRed = 4,
    kBrightGreen = 10,
    kLightCyan = 11,
    kPink = 13,
    kYellow = 14,
    kWhite = 15,
};

inline constexpr int kPaletteSize = 16;

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

// A text colour and a background colour, as palette indexes.
struct ColorPair {
    int text = kBlack;
    int background = kWhite;
    bool operator==(const ColorPair&) const = default;
};

// The same pair looked up in the palette.
struct RgbPair {
    Rgb text;
    Rgb background;
    bool operator==(const RgbPair&) const = default;
};

// The palette colour of index; an index outside 0-15 gives black.
Rgb PaletteColor(int index);
RgbPair PaletteColors(ColorPair pair);

inline bool IsPaletteIndex(int index) {
    return index >= 0 && index < kPaletteSize;
}

class TagLineRec {
  public:
    TagLineRec() = default;
    TagLineRec(const TagLineRec&) = delete;
    TagLineRec& operator=(const TagLineRec&) = delete;

    // --- Cell texts (cell outside 0-7: ignored, empty, false) ---

    // Stores the text and sets the cell's changed byte.
    void SetText(int cell, std::string_view text);
    std::string Text(int cell) const;
    bool IsChanged(int cell) const;
    // Sets the changed byte without touching the text (a colour change).
    void MarkChanged(int cell);
    // When the cell's changed byte is set: clears it, copies the text into *text and
    // returns true, all in one step.
    bool TakeChanged(int cell, std::string* text);

    // --- Single words ---

    int State() const { return state_.load(std::memory_order_relaxed); }
    void SetState(int state) {
        state_.store(static_cast<uint8_t>(state), std::memory_order_relaxed);
    }
    bool Connected() const { return connected_.load(std::memory_order_relaxed); }
    void SetConnected(bool on) { connected_.store(on, std::memory_order_relaxed); }
    int Blocked() const { return blocked_.load(std::memory_order_relaxed); }
    void SetBlocked(int word) { blocked_.store(word, std::memory_order_relaxed); }

    ColorPair UserColors() const { return Unpack(userPair_.load(std::memory_order_relaxed)); }
    ColorPair StatusColors() const { return Unpack(statusPair_.load(std::memory_order_relaxed)); }
    void SetStatusColors(ColorPair pair) {
        statusPair_.store(Pack(pair), std::memory_order_relaxed);
    }
    // Replaces the text index when it is a palette index, and likewise the background.
    void UpdateUserColors(int text, int background);

  private:
    static uint32_t Pack(ColorPair pair) {
        return (static_cast<uint32_t>(pair.text) & 0xFFu) |
               ((static_cast<uint32_t>(pair.background) & 0xFFu) << 8);
    }
    static ColorPair Unpack(uint32_t word) {
        return {static_cast<int>(word & 0xFFu), static_cast<int>((word >> 8) & 0xFFu)};
    }
    static bool IsCell(int cell) { return cell >= 0 && cell < kCellCount; }

    mutable std::mutex mu_;  // guards texts_ and changed_
    std::array<std::string, kCellCount> texts_;
    std::array<uint8_t, kCellCount> changed_{};
    std::atomic<uint8_t> state_{kStateLoading};
    std::atomic<bool> connected_{false};
    std::atomic<int> blocked_{0};  // the last blocked word the main window's tick read
    std::atomic<uint32_t> userPair_{Pack({kBlack, kWhite})};
    std::atomic<uint32_t> statusPair_{Pack({kBlack, kWhite})};
};

}  // namespace monitor
