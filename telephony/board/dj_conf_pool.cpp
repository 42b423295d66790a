// The conference groups of `TagDjDigitDrive`: setting up the conference card of either
// generation, allocating and freeing groups, joining and removing channels with their
// gains, group play and recording, and the registry of which line's group each channel
// was joined to.
//
// Allocation. A second-generation card hands out groups round-robin from the one after
// the last allocated. On a first-generation card the groups sit on chips of 16 with a
// shared pool of resources each; the search starts at the chip with the most free
// resources, so that calls spread over the chips.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "telephony/board/board_log.h"
#include "telephony/board/dj_base_call.h"
#include "telephony/board/dj_digit_drive.h"

namespace telephony {
namespace {

// The number of groups on each chip of a first-generation card.
constexpr int kChipGroups = 16;

template <class... Args>
void Log(const char* format, Args... args) {
    BoardLogF(format, args...);
}

}  // namespace

void TagDjDigitDrive::SetUpConference() {
    // The first-generation card is tried first. If it fails to open, the second-generation card is
    // opened and secondGen_ is set, which picks the branches of later calls.
    if (lib_.Call(&BoardLibrary::ConfOpen) < 0) {
        secondGen_ = 1;
        int r = lib_.Call(&BoardLibrary::Conf2Open);
        if (r < 0) {
            Log("DJConf_InitConfCardNew() : %d", r);
            // With neither card, confCount_ is 0, which makes AllocConfGroup answer -1.
            confCount_ = 0;
            return;
        }
        // Counts are clamped to 0..kMaxConfGroups, which keeps confUsed_ indices in range.
        confCount_ = std::min(std::max(0, lib_.Call(&BoardLibrary::Conf2GroupCount)), kMaxConfGroups);
        lib_.Call(&BoardLibrary::Conf2Setting, 1, 0);
    } else {
        confCount_ = std::min(std::max(0, lib_.Call(&BoardLibrary::ConfGroupCount)), kMaxConfGroups);
    }
    // All groups start free, and the round-robin search starts after group 0.
    confUsed_.fill(0);
    lastConf_ = 0;
}

int TagDjDigitDrive::AllocConfGroup() {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    if (confCount_ <= 0) return -1;
    if (secondGen_) {
        // Round robin: the search runs from after the last allocated group to the end, then from 0
        // up to and including it. E.g. with 8 groups and lastConf_ 5, the order is 6, 7, 0, 1, …,
        // 5.
        for (int pass = 0; pass < 2; ++pass) {
            int from = pass == 0 ? lastConf_ + 1 : 0;
            int to = pass == 0 ? confCount_ : lastConf_ + 1;
            for (int id = from; id < to && id < confCount_; ++id) {
                if (!confUsed_[static_cast<size_t>(id)]) {
                    confUsed_[static_cast<size_t>(id)] = 1;
                    lastConf_ = id;
                    return id;
                }
            }
        }
        return -1;
    }
    // Only whole chips are searched; e.g. 32 groups make chip 0 (groups 0–15) and chip 1 (groups
    // 16–31).
    int chips = confCount_ / kChipGroups;
    int best = 0, bestFree = -1, res0 = 0, res1 = 0;
    std::vector<int> freeOf(static_cast<size_t>(chips), 0);
    for (int chip = 0; chip < chips; ++chip) {
        freeOf[static_cast<size_t>(chip)] = lib_.Call(&BoardLibrary::ConfChipFree, chip);
        // The chip with the most free resources is chosen, the first one on ties.
        if (freeOf[static_cast<size_t>(chip)] > bestFree) {
            bestFree = freeOf[static_cast<size_t>(chip)];
            best = chip;
        }
    }
    // res0 and res1 are only logged.
    if (chips > 0) res0 = freeOf[0];
    if (chips > 1) res1 = freeOf[1];
    for (int pass = 0; pass < 2; ++pass) {
        int from = pass == 0 ? best : 0;
        int to = pass == 0 ? chips : best;
        for (int chip = from; chip < to; ++chip) {
            // Chips with at most one free resource are skipped. The search runs from the best chip
            // to the last, then wraps around to the chips before it.
            if (freeOf[static_cast<size_t>(chip)] <= 1) continue;
            for (int id = chip * kChipGroups; id < (chip + 1) * kChipGroups && id < confCount_; ++id) {
                if (!confUsed_[static_cast<size_t>(id)]) {
                    confUsed_[static_cast<size_t>(id)] = 1;
                    lastConf_ = id;
                    Log("curConfId=%d, res0=%d, res1=%d", id, res0, res1);
                    return id;
                }
            }
        }
    }
    Log("curConfId=%d, res0=%d, res1=%d", -1, res0, res1);
    return -1;
}

void TagDjDigitDrive::FreeConfGroup(int id) {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    // Ids out of range are ignored, so freeing -1 does nothing.
    if (id < 0 || id >= confCount_) return;
    if (secondGen_) {
        int r = lib_.Call(&BoardLibrary::Conf2Free, id);
        Log("DJConf_FreeConfGroup(%d)=%d, res=%d", id, r, lib_.Call(&BoardLibrary::Conf2LastResult));
    } else {
        lib_.Call(&BoardLibrary::ConfFree, id);
    }
    // The group is marked free whatever the library answered.
    confUsed_[static_cast<size_t>(id)] = 0;
}

int TagDjDigitDrive::JoinGain(bool secondGeneration, int v, int lineType) {
    // A v of at most 100 cuts by 100 - v; above 100 it boosts by v % 100. First generation scales
    // by 1.27 and truncates toward zero; e.g. v 80 gives -25 and v 150 gives 63.
    int b = v <= 100 ? 100 - v : v % 100;
    if (!secondGeneration) return static_cast<int>(b * (v <= 100 ? -1.27 : 1.27));
    // Second generation scales by 0.22 from a base of -6, plus a line-type offset; e.g. v 80 on a
    // digital line: 20 × -0.22 - 6 - 2 = -12.4, which becomes -12.
    double gain = b * (v <= 100 ? -0.22 : 0.22) - 6;
    if (lineType == kLineDig) gain -= 2;
    else if (lineType == kLineAEx) gain += 5;
    else if (lineType == kLineAIn) gain -= 10;
    return static_cast<int>(gain);
}

int TagDjDigitDrive::AddToConf(int id, int index, bool listenOnly) {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    TagDjBaseCall* call = ChannelAt(index);
    // A channel without a call object joins at volume 100, where the first generation gives a gain
    // of 0. Its line type is taken from its index.
    int v = call != nullptr ? call->volume[2] : 100;
    int lineType = call != nullptr ? static_cast<int>(call->lineType) : static_cast<int>(index < digital_ ? kLineDig : kLineAIn);
    int type = TypeOf(index), ch = NumberOf(index);
    int gain = JoinGain(secondGen_ != 0, v, lineType);
    int r;
    if (secondGen_) {
        for (int attempt = 0;; ++attempt) {
            // Listeners join without gain, and talkers join with the computed gain. An even,
            // nonnegative talker result is followed by Conf2AfterJoin.
            r = listenOnly ? lib_.Call(&BoardLibrary::Conf2Join, id, type, ch, 1, 0, 100, 1)
                           : lib_.Call(&BoardLibrary::Conf2Join, id, type, ch, 2, gain, 100, 1);
            if (!listenOnly && r >= 0 && r % 2 == 0) lib_.Call(&BoardLibrary::Conf2AfterJoin, type, ch, 0);
            // On a first result of -5 the channel is made to exit and the join is tried once more.
            if (r != -5 || attempt > 0) break;
            lib_.Call(&BoardLibrary::Conf2Exit, type, ch, 1);
        }
        Log("DJConf_JoinConfGroup(id=%d, type=%d, chn=%d, isListen=%d, vol=%d): %d, res=%d", id, type, ch,
            listenOnly ? 1 : 0, listenOnly ? 0 : gain, r, lib_.Call(&BoardLibrary::Conf2LastResult));
    } else {
        r = lib_.Call(&BoardLibrary::ConfEnter, id, listenOnly ? 1 : 0, type, ch, gain, 0);
        Log("DJConf_EnterConf(%d, %d, %d, %d, %d): %d", id, listenOnly ? 1 : 0, type, ch, gain, r);
    }
    // Answers 0 on success, else the library's negative result.
    return r < 0 ? r : 0;
}

int TagDjDigitDrive::SubFromConf(int id, int index) {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    int type = TypeOf(index), ch = NumberOf(index);
    // The board, not the registry, is asked which group the channel is in. Any mismatch answers a
    // negative value without leaving: the board's negative answer, or -1 for another group.
    int group = secondGen_ ? lib_.Call(&BoardLibrary::Conf2GroupOf, type, ch) : lib_.Call(&BoardLibrary::ConfGroupOf, type, ch);
    if (group < 0 || group != id) {
        Log("Err: SubToConf(type=%d, ch=%d): ret=%d, id=%d, group=%d", type, ch, group, id, group);
        return group < 0 ? group : -1;
    }
    int r;
    if (secondGen_) {
        r = lib_.Call(&BoardLibrary::Conf2Exit, type, ch, 0);
        Log("DJConf_ExitConfGroup(type=%d, ch=%d): %d, res=%d", type, ch, r, lib_.Call(&BoardLibrary::Conf2LastResult));
    } else {
        r = lib_.Call(&BoardLibrary::ConfLeave, type, ch);
        Log("DJConf_LeaveConf(type=%d, ch=%d): %d", type, ch, r);
    }
    return r;
}

int TagDjDigitDrive::ConfPlay(int id, const char* file) {
    // Answers the voice id or a negative result, which StartFilePlay checks.
    int r = lib_.Call(&BoardLibrary::ConfPlay, id, file, 0, -1);
    Log("'%s', id=%d, ret=%d", file, id, r);
    return r;
}

int TagDjDigitDrive::ConfRecord(int id, const char* file, int recPos, int byteLimit) {
    return lib_.Call(&BoardLibrary::ConfRecord, id, file, recPos, byteLimit);
}

void TagDjDigitDrive::ConfStopPlay(int voiceId) {
    lib_.Call(&BoardLibrary::ConfStopPlay, voiceId);
}
void TagDjDigitDrive::ConfStopRecord(int voiceId) {
    lib_.Call(&BoardLibrary::ConfStopRecord, voiceId);
}
bool TagDjDigitDrive::ConfVoiceEnded(int voiceId) {
    // Uses the same end test as channel voices.
    return lib_.Call(&BoardLibrary::VoiceEnded, voiceId) != 0;
}

void TagDjDigitDrive::SetConfOf(int index, int group, int owner) {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    // Indices outside the registry are ignored; ConfGroupOf and ConfOwnerOf answer -1 for them.
    if (index >= 0 && static_cast<size_t>(index) < confOf_.size()) confOf_[static_cast<size_t>(index)] = {group, owner};
}

int TagDjDigitDrive::ConfGroupOf(int index) const {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    return index >= 0 && static_cast<size_t>(index) < confOf_.size() ? confOf_[static_cast<size_t>(index)].first : -1;
}

int TagDjDigitDrive::ConfOwnerOf(int index) const {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    return index >= 0 && static_cast<size_t>(index) < confOf_.size() ? confOf_[static_cast<size_t>(index)].second : -1;
}

}  // namespace telephony
