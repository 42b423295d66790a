/*
 * Implements the SIP card: it makes one call object for each channel index, keeps a table of them
 * and starts the signalling stack with itself as the stack's listener. Script threads call Accept,
 * TakeOffer, Own and Detach, while the stack's thread calls OnOffer, OnLegChanged and OnInfoKeys.
 * Both sides touch a line's waiting flag, its pending offer, its owned leg and the leg's owner
 * link only under linesMutex_. OnOffer places an incoming leg on the first free waiting line,
 * limited to a route's line range when the called number has one, and wakes that line. MakeSipCard
 * reads the settings and returns either this card or the card without lines.
 */
#include "telephony/sip/sip_drive.h"

#include <cstdio>

#include "base/log.h"
#include "telephony/sip/sip_call.h"

namespace telephony::sip {

TagSipDrive::TagSipDrive(const SipSettings& settings)
    : settings_(settings), lines_(static_cast<size_t>(settings.lines), nullptr) {
    // LineName and MakeLine check indexes against telCount, so it must equal the size of lines_.
    telCount = settings_.lines;
    // The stack is made last because its callbacks reach back into this card. Start blocks until
    // the stack's thread reports whether it could listen.
    stack_ = std::make_unique<SipStack>(settings_, *this);
    // Without its address the card keeps its lines (scripts run on them) but takes no call.
    status = stack_->Start() ? 0 : -1;
}

TagSipDrive::~TagSipDrive() {
    stack_.reset();  // the stack's thread ends before the lines' table goes
}

int TagSipDrive::LineName(int index, std::string& name) {
    if (index < 0 || index >= telCount) return -1;
    char text[16];
    // Index 3 gives "SIP:03". The 16-byte buffer holds every index up to the 4096 cap on
    // SIP_LINES_NUM.
    std::snprintf(text, sizeof text, "SIP:%02d", index);
    name = text;
    return 0;
}

std::unique_ptr<TagTelLine> TagSipDrive::MakeLine(int index, int lineNo) {
    if (index < 0 || index >= telCount) return nullptr;
    std::string name;
    LineName(index, name);
    auto call = std::make_unique<TagSipCall>(*this, index, lineNo, name);
    {
        std::lock_guard<std::mutex> lock(linesMutex_);
        // Set under the lock because the stack's thread may be scanning lines_ in OnOffer at the
        // same moment. The table keeps a raw pointer, and the returned TagTelLine owns the call.
        lines_[static_cast<size_t>(index)] = call.get();
    }
    return std::make_unique<TagTelLine>(lineNo, name, this, std::move(call));
}

void TagSipDrive::Accept(TagSipCall& line) {
    std::lock_guard<std::mutex> lock(linesMutex_);
    line.accepting_ = true;
}

void TagSipDrive::StopAccepting(TagSipCall& line) {
    std::lock_guard<std::mutex> lock(linesMutex_);
    line.accepting_ = false;
}

std::shared_ptr<SipLeg> TagSipDrive::TakeOffer(TagSipCall& line) {
    std::lock_guard<std::mutex> lock(linesMutex_);
    // Moved out, so a second call returns null until OnOffer offers another leg. owned_ stays set,
    // so the line still counts as busy.
    return std::move(line.offer_);
}

void TagSipDrive::Own(TagSipCall& line, SipLeg* leg) {
    std::lock_guard<std::mutex> lock(linesMutex_);
    // The back link is cleared only while the leg still points at this line, so a leg already
    // linked to another line keeps its owner.
    if (line.owned_ != nullptr && line.owned_->owner == &line) line.owned_->owner = nullptr;
    line.owned_ = leg;
    if (leg != nullptr) leg->owner = &line;
}

void TagSipDrive::Detach(TagSipCall& line) {
    std::lock_guard<std::mutex> lock(linesMutex_);
    if (line.owned_ != nullptr && line.owned_->owner == &line) line.owned_->owner = nullptr;
    line.owned_ = nullptr;
    // Also drops a pending offer and nulls the table slot, so OnOffer can no longer choose this
    // line and no callback reaches it through owner.
    if (line.offer_) line.offer_->owner = nullptr;
    line.offer_.reset();
    for (TagSipCall*& slot : lines_)
        if (slot == &line) slot = nullptr;
}

// The first line (in line order) whose script waits and holds no call takes it; a called
// number with a route goes only to the lines of its route.
bool TagSipDrive::OnOffer(const std::shared_ptr<SipLeg>& leg) {
    // The loop does not stop at a match, so the last route listed for a number wins. Settings do
    // not change after construction, so this needs no lock.
    const SipRoute* route = nullptr;
    for (const SipRoute& r : settings_.routes)
        if (r.number == leg->callee) route = &r;
    std::lock_guard<std::mutex> lock(linesMutex_);
    for (TagSipCall* line : lines_) {
        if (line == nullptr || !line->accepting_ || line->offer_ || line->owned_ != nullptr) continue;
        if (route != nullptr && (line->lineNo < route->first || line->lineNo > route->last)) continue;
        // Cleared so each Accept takes at most one call.
        line->accepting_ = false;
        line->offer_ = leg;
        line->owned_ = leg.get();
        leg->owner = line;
        line->Wake().Notify();
        return true;
    }
    // false makes the stack answer 486 Busy Here.
    return false;
}

void TagSipDrive::OnLegChanged(SipLeg& leg) {
    std::lock_guard<std::mutex> lock(linesMutex_);
    // Under the lock, so Detach cannot clear owner between the check and the notify.
    if (leg.owner != nullptr) static_cast<TagSipCall*>(leg.owner)->Wake().Notify();
}

void TagSipDrive::OnInfoKeys(SipLeg& leg, const std::string& keys) {
    std::lock_guard<std::mutex> lock(linesMutex_);
    if (leg.owner != nullptr) static_cast<TagSipCall*>(leg.owner)->AppendKeys(keys);
}

void TagSipDrive::OnRegistration(int status, const std::string&) {
    // Example: 200 gives 1 and 403 gives -403. It is atomic because script threads read it through
    // RegistrationState without the line lock.
    registration_.store(status >= 200 && status < 300 ? 1 : -status);
}

std::unique_ptr<TagKvCard> MakeSipCard(const base::TagRunCfg* cfg) {
    SipSettings settings = ReadSipSettings(cfg);
    if (settings.lines <= 0) return std::make_unique<TagSipNoneDrive>();
    // allowGiven is false when SIP_ALLOW was absent or unparsable, and the allow list then holds
    // only loopback. Any address starting with "127." counts as loopback.
    if (!settings.allowGiven && settings.address.rfind("127.", 0) != 0) {
        base::WriteRunLog("SIP: SIP_ADDRESS is not loopback and SIP_ALLOW is empty: only loopback may call");
    }
    return std::make_unique<TagSipDrive>(settings);
}

}  // namespace telephony::sip
