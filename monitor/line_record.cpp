// The monitor record of one line and the grid palette.
#include "monitor/line_record.h"

namespace monitor {

namespace {

// Sixteen entries, one per index 0-15 (kPaletteSize); PaletteColor checks an index before reading
// the table, so no index outside this range reaches it.
constexpr Rgb kPalette[kPaletteSize] = {
    {0, 0, 0},     {0, 0, 255},     {0, 128, 0},     {0, 255, 255},   {255, 0, 0},  {255, 0, 255},
    {128, 128, 0}, {192, 192, 192}, {128, 128, 128}, {166, 202, 240}, {0, 255, 64}, {128, 255, 255},
    {255, 0, 0},   {255, 0, 128},   {255, 255, 0},   {255, 255, 255},
};

}  // namespace

// Unpack can hand back any byte value 0-255, so an out-of-range index such as 200 falls back to
// the kBlack entry (index 0) instead of reading past the table.
Rgb PaletteColor(int index) {
    return IsPaletteIndex(index) ? kPalette[index] : kPalette[kBlack];
}

// Each index is checked on its own, so a bad text index falls back to black while a valid
// background is still looked up normally.
RgbPair PaletteColors(ColorPair pair) {
    return {PaletteColor(pair.text), PaletteColor(pair.background)};
}

void TagLineRec::SetText(int cell, std::string_view text) {
    if (!IsCell(cell)) return;
    // The text and its changed byte are set under one lock, so TakeChanged never sees the new byte
    // together with the old text.
    std::lock_guard<std::mutex> lock(mu_);
    texts_[cell].assign(text);
    changed_[cell] = 1;
}

std::string TagLineRec::Text(int cell) const {
    if (!IsCell(cell)) return std::string();
    std::lock_guard<std::mutex> lock(mu_);
    return texts_[cell];
}

bool TagLineRec::IsChanged(int cell) const {
    if (!IsCell(cell)) return false;
    std::lock_guard<std::mutex> lock(mu_);
    return changed_[cell] != 0;
}

void TagLineRec::MarkChanged(int cell) {
    if (!IsCell(cell)) return;
    std::lock_guard<std::mutex> lock(mu_);
    changed_[cell] = 1;
}

bool TagLineRec::TakeChanged(int cell, std::string* text) {
    if (!IsCell(cell)) return false;
    std::lock_guard<std::mutex> lock(mu_);
    // The byte is cleared and the text copied in one locked step, so a SetText that lands after
    // this returns sets the byte again and is picked up by the next refresh.
    if (changed_[cell] == 0) return false;
    changed_[cell] = 0;
    *text = texts_[cell];
    return true;
}

void TagLineRec::UpdateUserColors(int text, int background) {
    uint32_t old = userPair_.load(std::memory_order_relaxed);
    for (;;) {
        ColorPair pair = Unpack(old);
        if (IsPaletteIndex(text)) pair.text = text;
        if (IsPaletteIndex(background)) pair.background = background;
        // On failure compare_exchange_weak reloads old, and the loop applies the change again on
        // top of whatever another thread just stored, so no concurrent update is lost. For
        // example, (-1, 4) keeps the text index and sets the background to 4.
        if (userPair_.compare_exchange_weak(old, Pack(pair), std::memory_order_relaxed)) return;
    }
}

}  // namespace monitor
