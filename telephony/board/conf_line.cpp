// `TagConfLine`, the link manager of one board channel. With conference groups on the
// board, the line that links first creates its own group, joins itself talking, and joins
// each destination (talking or listening); the registry of the drive remembers which line's
// group each destination was joined to, so that its own UnlinkAll can leave it. Without
// groups, two channels are linked directly through the board's switch, one pair at a time.
//
// Line numbers of board lines are their board indices (the board's lines come first).
#include "telephony/board/dj_base_call.h"

namespace telephony {

// Whether the board has conference groups decides how every add and remove works. A board without
// groups links through the switch, one pair at a time.
int TagConfLine::Add(int dest, int mode, bool listenOnly) {
    if (board_.ConfGroupCount() > 0) return AddToGroup(dest, mode, listenOnly);
    return AddBySwitch(dest, mode);
}

// In switch mode dest is ignored: the single stored pair is torn down whatever line is named.
int TagConfLine::Remove(int dest) {
    if (board_.ConfGroupCount() > 0) return RemoveFromGroup(dest);
    return RemoveBySwitch();
}

void TagConfLine::FreeAll() {
    call_.Log("[%d] : FreeAll()", lineNo_);
    // Loops over a copy because Remove erases from members. In group mode, removing the last other
    // member also makes the owner leave and frees the group. In switch mode the first removal
    // clears the pair, so each later Remove answers -2.
    std::vector<ConfMember> copy = members;
    for (const ConfMember& m : copy) Remove(m.line);
    if (board_.ConfGroupCount() > 0) {
        // Then the other direction: if the registry says this line was joined into a group owned
        // by another line, that owner's channel is asked to unlink it, because the owner's member
        // list holds it.
        int joined = board_.ConfOwnerOf(lineNo_);
        if (board_.ConfGroupOf(lineNo_) >= 0 && joined >= 0 && joined != lineNo_) {
            if (TagDjBaseCall* ownerCall = board_.ChannelAt(joined)) ownerCall->UnlinkTo(lineNo_, 0);
        }
    }
}

// --- With conference groups ---

int TagConfLine::AddToGroup(int dest, int mode, bool listenOnly) {
    int destGroup = board_.ConfGroupOf(dest);
    if (destGroup >= 0) call_.Log("AddToConf(%d) Failed, %d in confId %d", dest, dest, destGroup);
    // The first link creates the group and this line joins it talking as the first member. If that
    // join fails, the group is freed again and -2 is answered.
    if (group < 0) {
        call_.Log("[%d] : Begin : confId<0", lineNo_);
        int g = board_.AllocConfGroup();
        if (g < 0) return -1;
        int r = board_.AddToConf(g, lineNo_, false);
        if (r < 0) {
            call_.Log("AddChnl to self, id=%d, ret=%d", g, r);
            board_.FreeConfGroup(g);
            return -2;
        }
        group = g;
        members.assign(1, ConfMember{lineNo_, 0, 1});
        call_.Log("[%d] : confId=%d", lineNo_, group);
    }
    if (group < 0) return -2;
    // A dest that is already listed is answered with its own line number, which differs from 0 and
    // from the negated board results.
    for (const ConfMember& m : members) {
        if (m.line == dest) {
            call_.Log("dest in conf, dest=%d", dest);
            return dest;
        }
    }
    // Only a successful join records the member and registers dest's group and owner. A failed
    // join answers the negated board result, e.g. -3 comes back as 3.
    int r = board_.AddToConf(group, dest, listenOnly);
    if (r < 0) {
        call_.Log("pDrive->AddToConf(confId=%d, dest=%d), ret=%d", group, dest, r);
    } else {
        members.push_back(ConfMember{dest, static_cast<uint8_t>(listenOnly ? 1 : 0), mode});
        board_.SetConfOf(dest, group, lineNo_);
    }
    return -r;
}

void TagConfLine::CloseOwnGroup() {
    call_.Stop();
    board_.FreeConfGroup(group);
    group = -1;
}

int TagConfLine::RemoveFromGroup(int dest) {
    // An unknown dest answers -2 and touches neither the board nor the registry.
    auto it = members.begin();
    while (it != members.end() && it->line != dest) ++it;
    if (it == members.end()) return -2;
    members.erase(it);
    int r = board_.SubFromConf(group, dest);
    if (r < 0) call_.Log("SubChnl(%d, %d), ret=%d", group, dest, r);
    // Only other lines are cleared in the registry; the owner's own entry is left as it is.
    if (dest != lineNo_) board_.SetConfOf(dest, -1, -1);
    // When no one but the owner is left, the owner leaves too. CloseOwnGroup stops this channel's
    // media before freeing the group and resetting group to -1.
    if (members.empty()) {
        CloseOwnGroup();
    } else if (members.size() == 1 && members[0].line == lineNo_) {
        board_.SubFromConf(group, lineNo_);
        members.clear();
        CloseOwnGroup();
    }
    return -r;
}

// --- Through the switch ---

int TagConfLine::AddBySwitch(int dest, int mode) {
    // A switch link holds just the pair {dest, self}, so a second link is refused with -2.
    if (members.size() >= 2) return -2;
    int d = board_.DigitalCount();
    bool selfDigital = lineNo_ < d, destDigital = dest < d;
    int self = selfDigital ? lineNo_ : lineNo_ - d;
    int other = destDigital ? dest : dest - d;
    int r;
    if (selfDigital && destDigital) {
        r = board_.Lib().Call(&BoardLibrary::LinkTrunkAndTrunk, self, other);
        call_.Log("DJExg_SetLinkTrunkAndTrunk(%d, %d): %d", self, other, r);
    } else if (selfDigital) {
        r = board_.Lib().Call(&BoardLibrary::LinkTrunkAndUser, self, other);
        call_.Log("DJExg_SetLinkTrunkAndUser(%d, %d): %d", self, other, r);
    } else if (!destDigital) {
        r = board_.Lib().Call(&BoardLibrary::LinkUserAndUser, self, other);
        call_.Log("DJExg_LinkUserAndUser(%d, %d): %d", self, other, r);
    } else {
        // User-to-trunk is refused with -1; the same pair can be linked from the digital line's
        // side.
        call_.Log("LinkTo Err: User to Trunk (%d, %d).", lineNo_, dest);
        return -1;
    }
    // The library answers 0 for failure. The pair is stored with dest first, which RemoveBySwitch
    // reads back as members[0].
    if (r == 0) return -1;
    members = {ConfMember{dest, 0, mode}, ConfMember{lineNo_, 0, 1}};
    return 0;
}

int TagConfLine::RemoveBySwitch() {
    // With nothing linked, the answer is -2.
    if (members.size() < 2) return -2;
    int d = board_.DigitalCount();
    int dest = members[0].line;
    bool selfDigital = lineNo_ < d, destDigital = dest < d;
    int self = selfDigital ? lineNo_ : lineNo_ - d;
    int other = destDigital ? dest : dest - d;
    int r;
    if (selfDigital && destDigital) {
        r = board_.Lib().Call(&BoardLibrary::ClearLinkTrunkAndTrunk, self, other);
        call_.Log("DJExg_ClearLinkTrunkAndTrunk(%d, %d): %d", self, other, r);
    } else if (selfDigital) {
        // A trunk-to-user link is cleared from the trunk side alone.
        r = board_.Lib().Call(&BoardLibrary::ClearLinkTrunkAndUserByTrunk, self);
        call_.Log("DJExg_ClearLinkTrunkAndUserByTrunk(%d): %d", self, r);
    } else {
        r = board_.Lib().Call(&BoardLibrary::ClearLinkUserAndUser, self, other);
        call_.Log("DJExg_ClearLinkUserAndUser(%d, %d): %d", self, other, r);
    }
    // The pair is forgotten even when the board call failed; the answer is then -1.
    members.clear();
    return r != 0 ? 0 : -1;
}

}  // namespace telephony
