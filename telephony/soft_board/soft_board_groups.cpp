// The software board's shared resources: the switch that links channels, the conference
// groups of either card generation (with group play and recording) and the FSK sender of caller display. What a channel takes part in is noted in its history.
#include <algorithm>
#include <cstdio>

#include "telephony/soft_board/soft_board.h"

namespace telephony {
namespace {

// ConfChipFree treats each run of kChipGroups consecutive groups as one chip offering
// kChipResources member places.
constexpr int kChipGroups = 16;
constexpr int kChipResources = 32;
constexpr int kJoinedElsewhere = -5;  // second generation: the channel is in another group

}  // namespace

// Maps a typed channel to its board index: type 0 (digital) ch stays ch, and type 1 (analog) ch
// becomes digital + ch; with DIGITAL=60, analog 3 becomes 63. Out-of-range channels and other
// types give -1.
int SoftBoard::BoardIndex(int type, int ch) const {
    if (type == 0) return ch >= 0 && ch < cfg_.digital ? ch : -1;
    if (type == 1) return ch >= 0 && static_cast<size_t>(ch) < cfg_.analogKinds.size() ? cfg_.digital + ch : -1;
    return -1;
}

// Scans every group linearly; members are stored as (type, channel) pairs, not board indices, and
// the result is -1 when the channel is in no group.
int SoftBoard::GroupOf(int type, int ch) const {
    for (size_t g = 0; g < groups_.size(); ++g) {
        for (auto member : groups_[g]) {
            if (member == std::make_pair(type, ch)) return static_cast<int>(g);
        }
    }
    return -1;
}

// --- Switching ---

namespace {
// A negative side is the -1 from a failed BoardIndex, so bad channels are rejected here; a board
// index may appear in at most one link.
int Link(std::vector<std::pair<int, int>>& links, int a, int b) {
    if (a < 0 || b < 0 || a == b) return 0;
    for (auto [x, y] : links) {
        if (x == a || y == a || x == b || y == b) return 0;  // each side takes one link
    }
    links.emplace_back(a, b);
    return 1;
}
// The order of a and b does not matter; only the first matching pair is removed.
int Unlink(std::vector<std::pair<int, int>>& links, int a, int b) {
    auto it = std::find_if(links.begin(), links.end(), [&](auto p) {
        return (p.first == a && p.second == b) || (p.first == b && p.second == a);
    });
    if (it == links.end()) return 0;
    links.erase(it);
    return 1;
}
}  // namespace

int SoftBoard::LinkTrunkAndTrunk(int a, int b) {
    std::lock_guard<std::mutex> lock(mu_);
    int r = Link(links_, BoardIndex(0, a), BoardIndex(0, b));
    // For digital channels the board index equals the channel number, so a and b can be noted
    // directly.
    if (r) Note(a, "linked " + std::to_string(b)), Note(b, "linked " + std::to_string(a));
    return r;
}

int SoftBoard::LinkTrunkAndUser(int trunk, int user) {
    std::lock_guard<std::mutex> lock(mu_);
    // The link and the notes use the user's board index, not its analog channel number.
    int u = BoardIndex(1, user);
    int r = Link(links_, BoardIndex(0, trunk), u);
    if (r) Note(trunk, "linked " + std::to_string(u)), Note(u, "linked " + std::to_string(trunk));
    return r;
}

int SoftBoard::LinkUserAndUser(int a, int b) {
    std::lock_guard<std::mutex> lock(mu_);
    int x = BoardIndex(1, a), y = BoardIndex(1, b);
    int r = Link(links_, x, y);
    if (r) Note(x, "linked " + std::to_string(y)), Note(y, "linked " + std::to_string(x));
    return r;
}

int SoftBoard::ClearLinkTrunkAndTrunk(int a, int b) {
    std::lock_guard<std::mutex> lock(mu_);
    int r = Unlink(links_, BoardIndex(0, a), BoardIndex(0, b));
    if (r) Note(a, "unlinked " + std::to_string(b)), Note(b, "unlinked " + std::to_string(a));
    return r;
}

// trunk is used directly as a board index, and only a link whose other side is an analog board
// index (>= digital) counts; the loop returns right after Unlink, so it never advances over the
// changed vector.
int SoftBoard::ClearLinkTrunkAndUserByTrunk(int trunk) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto [x, y] : links_) {
        if ((x == trunk && y >= cfg_.digital) || (y == trunk && x >= cfg_.digital)) {
            int u = x == trunk ? y : x;
            Unlink(links_, x, y);
            Note(trunk, "unlinked " + std::to_string(u));
            Note(u, "unlinked " + std::to_string(trunk));
            return 1;
        }
    }
    return 0;
}

int SoftBoard::ClearLinkUserAndUser(int a, int b) {
    std::lock_guard<std::mutex> lock(mu_);
    int x = BoardIndex(1, a), y = BoardIndex(1, b);
    int r = Unlink(links_, x, y);
    if (r) Note(x, "unlinked " + std::to_string(y)), Note(y, "unlinked " + std::to_string(x));
    return r;
}

// The answer is an analog channel number (board index minus digital), or -1 when the trunk is
// invalid or unlinked.
int SoftBoard::LinkedUserOfTrunk(int trunk) {
    std::lock_guard<std::mutex> lock(mu_);
    if (BoardIndex(0, trunk) < 0) return -1;
    for (auto [x, y] : links_) {
        if (x == trunk && y >= cfg_.digital) return y - cfg_.digital;
        if (y == trunk && x >= cfg_.digital) return x - cfg_.digital;
    }
    return -1;
}

// --- Conference groups ---

int SoftBoard::ConfOpen() {
    std::lock_guard<std::mutex> lock(mu_);
    // Opening succeeds only for the first-generation card; opening again empties every group.
    if (cfg_.confGeneration != 1 || cfg_.confGroups <= 0) return -1;
    groups_.assign(static_cast<size_t>(cfg_.confGroups), {});
    return 0;
}

int SoftBoard::Conf2Open() {
    std::lock_guard<std::mutex> lock(mu_);
    // Same as ConfOpen but for the second generation; both share groups_.
    if (cfg_.confGeneration != 2 || cfg_.confGroups <= 0) return -1;
    groups_.assign(static_cast<size_t>(cfg_.confGroups), {});
    return 0;
}

int SoftBoard::ConfGroupCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(groups_.size());
}
int SoftBoard::Conf2GroupCount() {
    return ConfGroupCount();
}
// Does nothing.
void SoftBoard::Conf2Setting(int /*a*/, int /*b*/) {}

// Returns 0 on a new join or when already in this group, -2 when the channel is in another group,
// and -1 for a bad group or channel; the listen-only and volume arguments are not used.
int SoftBoard::ConfEnter(int id, int /*listenOnly*/, int type, int ch, int /*volume*/, int /*reserved*/) {
    std::lock_guard<std::mutex> lock(mu_);
    if (id < 0 || static_cast<size_t>(id) >= groups_.size() || BoardIndex(type, ch) < 0) return -1;
    int now = GroupOf(type, ch);
    if (now == id) return 0;
    if (now >= 0) return -2;
    groups_[static_cast<size_t>(id)].emplace_back(type, ch);
    Note(BoardIndex(type, ch), "joined " + std::to_string(id));
    return 0;
}

// Like ConfEnter, but another group gives kJoinedElsewhere and every outcome is stored for
// Conf2LastResult; joining the same group again returns 0 and writes no note.
int SoftBoard::Conf2Join(int id, int type, int ch, int mode, int volume, int /*level*/, int /*flag*/) {
    int r = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        int now = GroupOf(type, ch);
        if (id < 0 || static_cast<size_t>(id) >= groups_.size() || BoardIndex(type, ch) < 0) {
            r = -1;
        } else if (now >= 0 && now != id) {
            r = kJoinedElsewhere;
        } else if (now < 0) {
            groups_[static_cast<size_t>(id)].emplace_back(type, ch);
            Note(BoardIndex(type, ch), "joined " + std::to_string(id) + (mode == 1 ? " listen" : " talk") +
                                           " " + std::to_string(volume));
        }
        confLastResult_ = r;
    }
    return r;
}

int SoftBoard::Conf2AfterJoin(int /*type*/, int /*ch*/, int /*flag*/) {
    return 0;
}

// Returns -1 when the channel is in no group.
int SoftBoard::ConfLeave(int type, int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    int g = GroupOf(type, ch);
    if (g < 0) return -1;
    auto& members = groups_[static_cast<size_t>(g)];
    members.erase(std::remove(members.begin(), members.end(), std::make_pair(type, ch)), members.end());
    Note(BoardIndex(type, ch), "left " + std::to_string(g));
    return 0;
}

int SoftBoard::Conf2Exit(int type, int ch, int /*flag*/) {
    // ConfLeave takes mu_ itself, so the lock is taken only afterwards; std::mutex is not
    // recursive, and holding it across the call would deadlock.
    int r = ConfLeave(type, ch);
    std::lock_guard<std::mutex> lock(mu_);
    confLastResult_ = r;
    return r;
}

int SoftBoard::ConfGroupOf(int type, int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    return GroupOf(type, ch);
}
int SoftBoard::Conf2GroupOf(int type, int ch) {
    return ConfGroupOf(type, ch);
}

// Notes each member leaving and empties the group before handling its voices, so a recording
// finished here finds no members to credit; group voices are marked stopped but stay in voices_
// until stopped by id.
int SoftBoard::ConfFree(int id) {
    std::lock_guard<std::mutex> lock(mu_);
    if (id < 0 || static_cast<size_t>(id) >= groups_.size()) return -1;
    for (auto [type, ch] : groups_[static_cast<size_t>(id)]) Note(BoardIndex(type, ch), "left " + std::to_string(id));
    groups_[static_cast<size_t>(id)].clear();
    for (auto& [vid, v] : voices_) {
        if (v.group == id && v.record) FinishRecording(vid, v);
        if (v.group == id) v.stopped = true;
    }
    return 0;
}
int SoftBoard::Conf2Free(int id) {
    int r = ConfFree(id);
    std::lock_guard<std::mutex> lock(mu_);
    confLastResult_ = r;
    return r;
}

int SoftBoard::Conf2LastResult() {
    std::lock_guard<std::mutex> lock(mu_);
    return confLastResult_;
}

int SoftBoard::ConfChipFree(int chip) {
    std::lock_guard<std::mutex> lock(mu_);
    // Chip n covers groups n*16 to n*16+15; for example, chip 1 with 5 members in groups 16..31
    // gives 32 - 5 = 27, and a chip starting beyond the last group gives 0.
    if (chip < 0 || static_cast<size_t>(chip) * kChipGroups >= groups_.size()) return 0;
    int used = 0;
    for (size_t g = static_cast<size_t>(chip) * kChipGroups;
         g < groups_.size() && g < static_cast<size_t>(chip + 1) * kChipGroups; ++g) {
        used += static_cast<int>(groups_[g].size());
    }
    return std::max(0, kChipResources - used);
}

// Only the groups are cleared; voices and links are kept.
void SoftBoard::ConfClose() {
    std::lock_guard<std::mutex> lock(mu_);
    groups_.clear();
}
void SoftBoard::Conf2Close() {
    ConfClose();
}

int SoftBoard::ConfPlay(int id, const char* file, int offset, int /*length*/) {
    std::lock_guard<std::mutex> lock(mu_);
    if (id < 0 || static_cast<size_t>(id) >= groups_.size()) return -1;
    // Board -1 marks a group voice; the result is the voice id, or -1 from StartVoice.
    return StartVoice(-1, id, false, file, offset, 0);
}

int SoftBoard::ConfRecord(int id, const char* file, int recPos, int byteLimit) {
    std::lock_guard<std::mutex> lock(mu_);
    if (id < 0 || static_cast<size_t>(id) >= groups_.size()) return -1;
    // recPos is passed as the offset, so a positive value appends to the file.
    return StartVoice(-1, id, true, file, recPos, byteLimit);
}

int SoftBoard::ConfStopPlay(int voiceId) {
    std::lock_guard<std::mutex> lock(mu_);
    // StopVoice resets only this local copy of the id; recordings stop the same way, which lets
    // ConfStopRecord reuse this.
    StopVoice(voiceId);
    return 0;
}
int SoftBoard::ConfStopRecord(int voiceId) {
    return ConfStopPlay(voiceId);
}

// --- FSK caller display ---

int SoftBoard::FskOpen(int /*mode*/) {
    // Depends only on the FSK setting in the configuration.
    return cfg_.fsk ? 0 : -1;
}

// A single-data message: 0x04, the text length, the text, a checksum byte that makes the
// sum of all bytes 0 modulo 256.
int SoftBoard::FskSend(int ch, const unsigned char* message, int length, int /*mode*/) {
    std::lock_guard<std::mutex> lock(mu_);
    int board = BoardIndex(1, ch);
    // For the text "123", length must be 3 + 3 = 6; the bytes 4 + 3 + 49 + 50 + 51 sum to 157, so
    // the checksum must be 99 for the total to reach 256.
    if (!cfg_.fsk || board < 0 || message == nullptr || length < 3 || message[0] != 0x04 ||
        message[1] + 3 != length)
        return -1;
    unsigned sum = 0;
    for (int i = 0; i < length; ++i) sum += message[i];
    if ((sum & 0xFF) != 0) return -2;
    // The note holds the message[1] text bytes that start at offset 2.
    Note(board, "display " + std::string(reinterpret_cast<const char*>(message + 2), message[1]));
    return 0;
}

// Reports every send as finished at once.
int SoftBoard::FskSent(int /*ch*/, int /*mode*/) {
    return 1;
}
void SoftBoard::FskEnd(int /*ch*/, int /*mode*/) {}
void SoftBoard::FskClose() {}

}  // namespace telephony
