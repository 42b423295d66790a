// The monitor table's records and colours, and the display functions of one line: the
// status table (texts, English display, state and colours), script names, user texts and
// colours, statement display and key display, and the first texts of every line.
#include "monitor/line_monitor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "base/closing_flag.h"

namespace monitor {

namespace {

// One row of the status table. english is the text shown when the language is English
// (null: the text itself).
struct StatusRule {
    std::string_view text;
    const char* english;
    int state;
    // The status-cell colours the line takes when this text is shown.
    ColorPair colors;
};

constexpr ColorPair kEndColors{kBlack, kPink};
constexpr ColorPair kLoadingColors{kBlack, kBrightGreen};
constexpr ColorPair kFailedColors{kYellow, kRed};
constexpr ColorPair kUnsetColors{kBlack, kLightCyan};
constexpr ColorPair kRunningColors{kBlack, kWhite};
constexpr ColorPair kConnectedColors{kBlue, kYellow};

// Each status appears in both languages, so either spelling sets the same state and colours; a
// blocked line stays in kStateRunning and only its colours change. A null english keeps the text
// as it came.
const StatusRule kStatusRules[] = {
    {"已停止", "End", kStateEnded, kEndColors},
    {"End", "End", kStateEnded, kEndColors},
    {"加载...", "Loading...", kStateLoading, kLoadingColors},
    {"Loading...", "Loading...", kStateLoading, kLoadingColors},
    {"初始化失败", "InitErr", kStateInitFailed, kFailedColors},
    {"InitErr", nullptr, kStateInitFailed, kFailedColors},
    {"Initialize failed.", nullptr, kStateInitFailed, kFailedColors},
    {"未配置", nullptr, kStateUnset, kUnsetColors},
    {"Unset", nullptr, kStateUnset, kUnsetColors},
    {"运行", "Running", kStateRunning, kRunningColors},
    {"Running", "Running", kStateRunning, kRunningColors},
    {"堵塞", "Blocked", kStateRunning, kFailedColors},
    {"Blocked", "Blocked", kStateRunning, kFailedColors},
};

// Connected texts carry more after this prefix, so they are matched by prefix in DispStatus and
// not through the table.
constexpr std::string_view kConnectedPrefix = "连通";
constexpr std::string_view kConnectedEnglish = "Conn";
// In sentence display mode 2 only what follows this mark in a statement's source is shown.
constexpr std::string_view kNoteMark = "//";

const StatusRule* FindStatusRule(std::string_view text) {
    // Linear search on the whole text: the first exact, case-sensitive match wins, and the result
    // is null when none matches.
    for (const StatusRule& rule : kStatusRules) {
        if (rule.text == text) return &rule;
    }
    return nullptr;
}

// A script's colour argument counts as a signed byte: its low 8 bits.
int LowByteSigned(int value) {
    // 200 (0xC8) becomes -56, 0x1FF becomes -1 and 5 stays 5; every bit above the low byte is
    // dropped.
    return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(value)));
}

}  // namespace

// A non-positive line count is taken as 1, so the records and the grid always exist; the grid gets
// one header row plus one row per line.
TagMonitor::TagMonitor(int lineCount, const base::TagRunCfg& cfg)
    : cfg_(cfg),
      lines_(new TagLineRec[lineCount > 0 ? lineCount : 1]),
      lineCount_(lineCount > 0 ? lineCount : 1),
      clock_(&platform::SystemClock()) {
    grid_.SetSize(kCellCount, lineCount_ + 1);
}

TagLineRec* TagMonitor::Record(int line) {
    // Out-of-range lines give null, which makes each method below do nothing or answer a default
    // for them.
    return (line >= 0 && line < lineCount_) ? &lines_[line] : nullptr;
}

const TagLineRec* TagMonitor::Record(int line) const {
    return (line >= 0 && line < lineCount_) ? &lines_[line] : nullptr;
}

const TagLineRec* TagMonitor::Line(int line) const {
    return Record(line);
}

void TagMonitor::TellListener(int line, int cell, ColorPair pair) {
    // Loaded once per call; with no listener the record still holds the new text, but nobody is
    // told.
    CellChangeListener* listener = listener_.load(std::memory_order_acquire);
    if (listener != nullptr) listener->MarkCellChanged(line, cell, pair.text, pair.background);
}

// --- Records ---

void TagMonitor::SetCellText(std::string_view text, int line, int cell) {
    TagLineRec* rec = Record(line);
    if (rec == nullptr || cell < 0 || cell >= kCellCount) return;
    rec->SetText(cell, text);
    ColorPair pair;
    // Cells from kStatusCellCount on are user cells and always take the user colours.
    if (cell >= kStatusCellCount) {
        pair = rec->UserColors();
    } else if (rec->State() == kStateRunning) {
        // A running line's status cells follow its flags.
        if (rec->Blocked() == 1) {
            // Only a blocked word of exactly 1 counts, and it wins over a connection.
            pair = kFailedColors;
        } else if (rec->Connected()) {
            pair = kConnectedColors;
        } else {
            pair = kRunningColors;
        }
        // Stored so that StatusColorIndexes and later writes see the pair that was just reported.
        rec->SetStatusColors(pair);
    } else {
        // A line that is not running keeps whatever its last DispStatus or SetStatusColors stored.
        pair = rec->StatusColors();
    }
    TellListener(line, cell, pair);
}

void TagMonitor::SetUserColors(int line, int textColor, int background) {
    TagLineRec* rec = Record(line);
    if (rec == nullptr) return;
    rec->UpdateUserColors(LowByteSigned(textColor), LowByteSigned(background));
}

void TagMonitor::SetStatusColors(int line, int textColor, int background) {
    TagLineRec* rec = Record(line);
    if (rec == nullptr) return;
    ColorPair pair = rec->StatusColors();
    // An argument outside the palette leaves that half of the pair as it is, so one colour can be
    // changed alone.
    if (IsPaletteIndex(textColor)) pair.text = textColor;
    if (IsPaletteIndex(background)) pair.background = background;
    rec->SetStatusColors(pair);
    // Every status cell is marked changed and reported even when its text is unchanged, since the
    // colour covers the whole status area.
    for (int cell = 0; cell < kStatusCellCount; ++cell) {
        rec->MarkChanged(cell);
        TellListener(line, cell, pair);
    }
}

void TagMonitor::SetLineState(int line, int state) {
    if (TagLineRec* rec = Record(line)) rec->SetState(state);
}

int TagMonitor::LineState(int line) const {
    const TagLineRec* rec = Record(line);
    return rec ? rec->State() : -1;
}

bool TagMonitor::IsLineConnected(int line) const {
    const TagLineRec* rec = Record(line);
    return rec ? rec->Connected() : false;
}

void TagMonitor::SetLineConnected(int line, bool connected) {
    if (TagLineRec* rec = Record(line)) rec->SetConnected(connected);
}

int TagMonitor::BlockedWord(int line) const {
    const TagLineRec* rec = Record(line);
    return rec ? rec->Blocked() : 0;
}

void TagMonitor::SetBlockedWord(int line, int word) {
    if (TagLineRec* rec = Record(line)) rec->SetBlocked(word);
}

ColorPair TagMonitor::UserColorIndexes(int line) const {
    const TagLineRec* rec = Record(line);
    return rec ? rec->UserColors() : ColorPair{};
}

ColorPair TagMonitor::StatusColorIndexes(int line) const {
    const TagLineRec* rec = Record(line);
    return rec ? rec->StatusColors() : ColorPair{};
}

RgbPair TagMonitor::GetUserColors(int line) const {
    // A line outside the table maps the default ColorPair through the palette.
    return PaletteColors(UserColorIndexes(line));
}

RgbPair TagMonitor::GetStatusColors(int line) const {
    return PaletteColors(StatusColorIndexes(line));
}

std::string TagMonitor::CellText(int line, int cell) const {
    const TagLineRec* rec = Record(line);
    return rec ? rec->Text(cell) : std::string();
}

bool TagMonitor::IsCellChanged(int line, int cell) const {
    const TagLineRec* rec = Record(line);
    return rec ? rec->IsChanged(cell) : false;
}

// --- Display functions ---

int TagMonitor::DispStatus(int line, std::string_view text) {
    if (line < 0) return -1;
    // The text is written before the rule's state and colours are applied, so the cell write still
    // sees the line's previous state; SetStatusColors then repaints every status cell.
    const StatusRule* rule = FindStatusRule(text);
    std::string shown(text);
    if (cfg_.languageType) {
        if (rule != nullptr && rule->english != nullptr) {
            shown = rule->english;
        } else if (rule == nullptr && text.starts_with(kConnectedPrefix)) {
            shown = kConnectedEnglish;
            if (cfg_.isDispTalktime != 0) shown += text.substr(kConnectedPrefix.size());
        }
    }
    SetCellText(shown, line, kCellStatus);
    // Texts outside the table, the connected ones included, change only the cell and leave the
    // state and colours as they were.
    if (rule != nullptr) {
        SetLineState(line, rule->state);
        SetStatusColors(line, rule->colors.text, rule->colors.background);
    }
    return 0;
}

int TagMonitor::DispScriptName(int line, std::string_view text) {
    if (line < 0) return -1;
    SetCellText(text, line, kCellScript);
    return 0;
}

int TagMonitor::DispUserText(int line, int column, std::string_view text) {
    if (line < 0) return -1;
    // Columns far outside the cells must not overflow on the way to the cell number.
    if (column >= -kCellUser0 && column < kCellCount - kCellUser0)
        SetCellText(text, line, column + kCellUser0);
    return 0;
}

int TagMonitor::DispUserColor(int line, int textColor, int background) {
    SetUserColors(line, textColor, background);
    return 0;
}

void TagMonitor::DispSentence(int line, std::string_view source) {
    // Nothing is written while the process is closing.
    if (base::IsCloseing()) return;
    switch (cfg_.isDispSente) {
        case 1:
            SetCellText(source, line, kCellRunInfo);
            break;
        case 2: {
            // Mode 2 shows only the text after the first "//", with its leading blank kept: "a = 1
            // // set a" shows " set a", and a source with no mark clears the cell.
            size_t mark = source.find(kNoteMark);
            SetCellText(mark == std::string_view::npos ? std::string_view()
                                                       : source.substr(mark + kNoteMark.size()),
                        line, kCellRunInfo);
            break;
        }
        default:
            break;
    }
}

void TagMonitor::DispKeys(int line, std::string_view keys) {
    const telephony::KeyDisplayModes* source = keyModes_.load(std::memory_order_acquire);
    if (source == nullptr || Record(line) == nullptr) return;
    int mode = source->KeyDisplayMode(line);
    // Mode 0 or below hides the keys; mode 2 shows one star per key, at most kMaxKeyStars, so
    // "1234" appears as "****"; any other positive mode shows the keys themselves.
    if (mode <= 0) return;
    if (mode == 2) {
        SetCellText(std::string(std::min(keys.size(), kMaxKeyStars), '*'), line, kCellKeys);
    } else {
        SetCellText(keys, line, kCellKeys);
    }
}

void TagMonitor::ShowKeyQueue(int line, std::string_view waiting, std::string_view taken) {
    const telephony::KeyDisplayModes* source = keyModes_.load(std::memory_order_acquire);
    if (source == nullptr || Record(line) == nullptr) return;
    const int mode = source->KeyDisplayMode(line);
    if (mode <= 0) return;
    if (mode == 2) {
        // Mode 2 shows stars for the taken keys and leaves the cell as it is when none were taken;
        // other modes show the waiting keys, and an empty queue clears the cell.
        if (!taken.empty())
            SetCellText(std::string(std::min(taken.size(), kMaxKeyStars), '*'), line, kCellKeys);
    } else {
        SetCellText(waiting, line, kCellKeys);
    }
}

void TagMonitor::DispMonitor(const telephony::LineDisplaySource& host, int hostLineCount, bool hostReady) {
    const bool english = cfg_.languageType;
    // Host lines beyond this table's count are dropped by Record in every write below.
    for (int line = 0; line < hostLineCount; ++line) {
        const telephony::LineDisplayInfo info = host.DisplayInfo(line);
        char number[16];
        std::snprintf(number, sizeof number, "%d : ", line);
        SetCellText(number + info.name, line, kCellLine);
        if (info.hasInterpreter) {
            SetCellText(info.scriptFile, line, kCellScript);
            if (info.compileFailed) {
                // The status goes through DispStatus with the text of the configured language, so
                // it matches a table row and sets the state and colours as well.
                DispStatus(line, english ? "Initialize failed." : "初始化失败");
            } else {
                DispStatus(line, english ? "Running" : "运行");
            }
        } else {
            SetCellText("", line, kCellScript);
            DispStatus(line, english ? "Unset" : "未配置");
        }
    }
    LayoutGrid(hostLineCount, hostReady);
}

}  // namespace monitor
