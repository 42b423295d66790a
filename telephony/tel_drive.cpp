// The line host's construction, line table, queries and destruction. Loading and running
// the lines is in tel_drive_run.cpp.
#include "telephony/tel_drive.h"

#include <cstdio>

#include "base/log.h"
#include "engine/operator_alert.h"
#include "engine/tag_tel_basic.h"
#include "platform/clock.h"
#include "platform/cpu_usage.h"
#include "telephony/lines_list.h"
#include "telephony/phys_card.h"
#include "telephony/sip/sip_drive.h"
#include "telephony/vir_card.h"

namespace telephony {
namespace {

// The process-wide host, published with release and read with acquire. The constructor never sets
// it; the destructor clears it only while it still points at that host.
std::atomic<TagTelDrive*> telDrive{nullptr};

// Writes the text to both the raw log and the run log.
void LogBoth(const char* text) {
    base::WriteRawLog(text);
    base::WriteRunLog(text);
}

}  // namespace

TagTelDrive* GetTelDrive() {
    return telDrive.load(std::memory_order_acquire);
}

void SetTelDrive(TagTelDrive* drive) {
    telDrive.store(drive, std::memory_order_release);
}

TagTelDrive::TagTelDrive(const base::TagRunCfg* cfg, Options options)
    : cfg_(cfg),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : platform::SystemClock()),
      sampler_(options_.sampler != nullptr ? *options_.sampler : platform::CpuSampler::Process()) {
    // The cards must exist before InitLines walks them.
    MakeCardDrive();
    InitLines();
    if (cfg_ != nullptr && cfg_->totalLinesNum > 0 && cfg_->totalLinesNum < lineCount_) {
        lineCount_ = cfg_->totalLinesNum;
    }
    status_ = 0;
    LogBoth("Driver OK.");
    if (options_.writeLinesList) WriteLineList();
    // The host registers as call and line directory only once the table and count are final.
    SetCallDirectory(this);
    engine::SetLineDirectory(this);
}

void TagTelDrive::MakeCardDrive() {
    base::WriteRawLog("MakeCardDrive() ...");
    // The options can supply the board factory. When a factory yields nothing, TagNoBoardDrive
    // takes its place, so InitLines can dereference pPhyCard.
    pPhyCard = options_.makePhysCard ? options_.makePhysCard() : MakePhysCard();
    if (!pPhyCard) pPhyCard = std::make_unique<TagNoBoardDrive>();
    base::WriteRawLog("MakeCardDrive() OK.");
    pSipCard = sip::MakeSipCard(cfg_);
    int virLines = 1;
    int english = 0;
    if (cfg_ != nullptr) {
        // A negative virLinesNum becomes 1, while 0 stays 0. Without a config there is one virtual
        // line and language 0.
        virLines = cfg_->virLinesNum < 0 ? 1 : cfg_->virLinesNum;
        english = cfg_->languageType ? 1 : 0;
    }
    pVirCard = std::make_unique<TagVirCard>(virLines, english);
}

// The table is filled card by card (board, SIP, virtual), each by its channel index, so
// the board's lines come first and the virtual lines last.
void TagTelDrive::InitLines() {
    base::WriteRawLog("Init Lines ...");
    for (TagKvCard* card : {pPhyCard.get(), pSipCard.get(), pVirCard.get()}) {
        for (int i = 0; i < card->telCount; ++i) {
            // MakeLine is given the next table index, which grows only for kept lines, so numbers
            // stay contiguous. If a card makes index 2 for its first two lines and then fails, its
            // next good line still gets 2.
            std::unique_ptr<TagTelLine> line = card->MakeLine(i, lineCount_);
            if (!line || !line->pKvCall) {
                // A card that cannot make a line it counts: the line is left out, so that
                // every table entry has its channel.
                char text[96];
                std::snprintf(text, sizeof text, "MakeLine(%d) of a card failed", i);
                base::WriteRunLog(text);
                continue;
            }
            auto slot = std::make_unique<LineSlot>();
            slot->line = std::move(line);
            lines_.push_back(std::move(slot));
            ++lineCount_;
        }
    }
}

// Only the first lineCount_ entries are listed, so a totalLinesNum cap also shortens the list.
void TagTelDrive::WriteLineList() const {
    std::vector<LinesListEntry> entries;
    entries.reserve(static_cast<size_t>(lineCount_));
    for (int i = 0; i < lineCount_; ++i) {
        const TagTelLine& line = *lines_[static_cast<size_t>(i)]->line;
        entries.push_back({line.lineNo, line.pKvCall->lineType, line.name});
    }
    if (!WriteLinesList(kLinesListFile, entries, lineCount_)) {
        base::WriteRunLog("LinesList.txt cannot be written");
    }
}

// shuttingDown_ is set before runMutex_ is taken, and the lock is held for the rest of the
// destructor. The directories and telDrive are cleared only when they still point at this host, so
// a newer host's registration stays.
TagTelDrive::~TagTelDrive() {
    shuttingDown_.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(runMutex_);
    base::WriteRawLog("Driver Close...");
    base::WriteRawLog("CloseAllTelLine()...");
    CloseAllLocked();
    base::WriteRawLog("CloseAllTelLine() OK.");
    // No script runs any more: from now on no line is found through the host.
    CallDirectory* self = this;
    if (GetCallDirectory() == self) SetCallDirectory(nullptr);
    engine::LineDirectory* selfLines = this;
    if (engine::GetLineDirectory() == selfLines) engine::SetLineDirectory(nullptr);
    TagTelDrive* expected = this;
    telDrive.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);

    {
        // FreeLine: the channel, then the line; card by card in table order.
        const std::pair<TagKvCard*, const char*> cards[] = {
            {pPhyCard.get(), "pPhyCard->FreeLine() OK."},
            {pSipCard.get(), "pSipCard->FreeLine() OK."},
            {pVirCard.get(), "pVirCard->FreeLine() OK."},
        };
        // For each card, a line's channel is reset before its slot. Emptied slots are skipped on
        // later cards' passes. The cards are deleted only after all lines, in the order virtual,
        // SIP, board.
        for (const auto& [card, done] : cards) {
            for (auto& slot : lines_) {
                if (!slot || !slot->line || slot->line->card != card) continue;
                slot->line->pKvCall.reset();
                slot.reset();
            }
            base::WriteRawLog(done);
        }
        pVirCard.reset();
        base::WriteRawLog("delete pVirCard OK.");
        pSipCard.reset();
        base::WriteRawLog("delete pSipCard OK.");
        pPhyCard.reset();
        base::WriteRawLog("delete pPhyCard OK.");
        base::WriteRawLog("Driver Closed.");
    }
    // Drops the slots left empty by the loop.
    lines_.clear();
}

// Without a config, this is the delay a default TagRunCfg holds.
int TagTelDrive::LoadDelay() const {
    return cfg_ != nullptr ? cfg_->loadDelay : base::TagRunCfg{}.loadDelay;
}

// Bounds are checked against lineCount_, not lines_.size(), so lines beyond a totalLinesNum cap
// give null.
TagTelDrive::LineSlot* TagTelDrive::Slot(int lineNo) const {
    if (lineNo < 0 || lineNo >= lineCount_) return nullptr;
    return lines_[static_cast<size_t>(lineNo)].get();
}

TagTelLine* TagTelDrive::Line(int lineNo) const {
    LineSlot* slot = Slot(lineNo);
    return slot != nullptr ? slot->line.get() : nullptr;
}

// --- Queries ---

TagKvCall* TagTelDrive::GetCall(int lineNo, uint8_t& kind) {
    // kind is reset first, so a failed lookup reports kCardNone and logs each card's line count.
    // Bounds here are lines_.size(), so lines beyond a totalLinesNum cap are still found.
    kind = kCardNone;
    if (lineNo >= 0 && static_cast<size_t>(lineNo) < lines_.size()) {
        const TagTelLine& line = *lines_[static_cast<size_t>(lineNo)]->line;
        if (line.card == pPhyCard.get()) kind = kCardPhys;
        if (line.card == pSipCard.get()) kind = kCardSip;
        if (line.card == pVirCard.get()) kind = kCardVir;
        if (kind != kCardNone) return line.pKvCall.get();
    }
    char text[200];
    std::snprintf(text, sizeof text,
                  "TagTelDrive::GetCall(ch=%d): pPhyCard->telCount=%d, pSipCard->telCount=%d, "
                  "pVirCard->telCount=%d",
                  lineNo, pPhyCard ? pPhyCard->telCount : 0, pSipCard ? pSipCard->telCount : 0,
                  pVirCard ? pVirCard->telCount : 0);
    base::WriteRunLog(text);
    return nullptr;
}

// Returns false for a line outside the table, a line without an interpreter, or one not connected.
// For example, Now 1000 and TalkStart 940 give seconds 60. pBasic is read here without basicMutex.
bool TagTelDrive::GetTalkTime(int lineNo, int& seconds, int64_t& start) const {
    const TagTelLine* line = Line(lineNo);
    if (line == nullptr || line->pBasic.load(std::memory_order_relaxed) == nullptr) return false;
    const TagKvCall* call = line->pKvCall.get();
    if (call->State() != kCallConnected) return false;
    start = call->TalkStart();
    seconds = static_cast<int>(call->GetClock().Now() - start);
    return true;
}

// -1 for a line outside the table or without an interpreter; otherwise the channel's own blocked
// value.
int TagTelDrive::GetBlockState(int lineNo) const {
    const TagTelLine* line = Line(lineNo);
    if (line == nullptr || line->pBasic.load(std::memory_order_relaxed) == nullptr) return -1;
    return line->pKvCall->Blocked();
}

// All four outputs are overwritten. The result is lineCount_, so lines beyond a cap are neither
// counted nor returned.
int TagTelDrive::CountLinesByType(int& ex, int& in, int& vir, int& ip) const {
    LineClassCounts counts;
    for (int i = 0; i < lineCount_; ++i)
        counts.Add(lines_[static_cast<size_t>(i)]->line->pKvCall->lineType);
    ex = counts.ex;
    in = counts.in;
    vir = counts.vir;
    ip = counts.ip;
    return lineCount_;
}

int TagTelDrive::CountConnectedLines(int& ex, int& in, int& vir, int& ip) const {
    LineClassCounts counts;
    int total = 0;
    for (int i = 0; i < lineCount_; ++i) {
        const TagKvCall& call = *lines_[static_cast<size_t>(i)]->line->pKvCall;
        if (call.State() != kCallConnected) continue;
        counts.Add(call.lineType);
        ++total;
    }
    ex = counts.ex;
    in = counts.in;
    vir = counts.vir;
    ip = counts.ip;
    return total;
}

// ex and ip are added to, not set, so they keep whatever the caller put in. total counts every
// dialing line, including classes other than ex and ip.
int TagTelDrive::CountDialingLines(int& ex, int& ip) const {
    int total = 0;
    for (int i = 0; i < lineCount_; ++i) {
        const TagKvCall& call = *lines_[static_cast<size_t>(i)]->line->pKvCall;
        if (call.State() != kCallDialling) continue;
        const LineClass kind = ClassifyLineType(call.lineType);
        if (kind == LineClass::kEx) ++ex;
        if (kind == LineClass::kIp) ++ip;
        ++total;
    }
    return total;
}

// pBasic and its reload flag are read under the slot's basicMutex, as in WithLine and DisplayInfo.
int TagTelDrive::CountWaitingReload() const {
    int count = 0;
    for (int i = 0; i < lineCount_; ++i) {
        const LineSlot& slot = *lines_[static_cast<size_t>(i)];
        std::lock_guard<std::mutex> lock(slot.basicMutex);
        engine::TagTelBasic* basic = slot.line->pBasic.load(std::memory_order_relaxed);
        if (basic != nullptr && basic->Flags().reloadRequest.Get()) ++count;
    }
    return count;
}

// use runs while the slot's basicMutex is held, and std::mutex is not recursive. use must
// therefore not call WithLine, KeyDisplayMode, DisplayInfo or CountWaitingReload for the same
// line. Otherwise the result is kBeyondTable, kWithoutInterpreter or use's own value.
int TagTelDrive::WithLine(int lineNo, int (*use)(engine::TagTelBasic&, void*), void* context) {
    const LineSlot* slot = Slot(lineNo);
    if (slot == nullptr) return kBeyondTable;
    std::lock_guard<std::mutex> lock(slot->basicMutex);
    engine::TagTelBasic* basic = slot->line->pBasic.load(std::memory_order_relaxed);
    if (basic == nullptr) return kWithoutInterpreter;
    return use(*basic, context);
}

// -1 for a line outside the table or one without sound settings.
int TagTelDrive::KeyDisplayMode(int line) const {
    const LineSlot* slot = Slot(line);
    if (slot == nullptr) return -1;
    std::lock_guard<std::mutex> lock(slot->basicMutex);
    return slot->sound != nullptr ? slot->sound->displayKeys.load(std::memory_order_relaxed) : -1;
}

// The name is filled in before the lock and even without an interpreter. The other fields stay at
// their defaults unless an interpreter is loaded.
LineDisplayInfo TagTelDrive::DisplayInfo(int line) const {
    LineDisplayInfo info;
    const LineSlot* slot = Slot(line);
    if (slot == nullptr) return info;
    info.name = slot->line->name;
    std::lock_guard<std::mutex> lock(slot->basicMutex);
    const engine::TagTelBasic* basic = slot->line->pBasic.load(std::memory_order_relaxed);
    if (basic != nullptr) {
        info.hasInterpreter = true;
        info.scriptFile = basic->FileName();
        info.compileFailed = basic->InitRet() != 0;
    }
    return info;
}

}  // namespace telephony
