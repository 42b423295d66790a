// The software board's fax channels. A fax channel connected to a board channel sends a fax
// file (a TIFF fax file, media/fax_file.h) or receives one, taking the configured transfer
// time:
// - a send and a receive on two channels linked to each other (through the switch or a
//   conference group) meet: the file passes once the transfer time has run from the later
//   start, and the receiving side gets a copy;
// - a send on a channel linked to none goes to the far end (noted in the history);
// - a receive takes the file the far end was given with `fax CH FILE` (when it is no fax
//   file, the receive fails);
// - otherwise each side waits up to kHandshakeMs for the machine at the other end, then
//   fails.
#include <algorithm>
#include <cstdio>

#include "media/fax_file.h"
#include "platform/native_path.h"
#include "platform/whole_file.h"
#include "telephony/soft_board/soft_board.h"

namespace telephony {
namespace {

// How long a fax channel waits for the fax machine at the other end to answer.
constexpr uint32_t kHandshakeMs = 35000;
constexpr size_t kMaxFaxFile = size_t{64} << 20;
constexpr int kSendOp = 1, kReceiveOp = 2;
constexpr int kNoPeer = -1, kCannotWrite = -2, kNoFaxFile = -3;

// Copies a fax file (native paths); its pages, or a negative failure.
int CopyFaxFile(const std::string& from, const std::string& to) {
    const int pages = media::FaxFilePages(from);
    if (pages <= 0) return kNoFaxFile;
    std::string data;
    if (platform::ReadWholeFile(from, kMaxFaxFile, data) != 0) return kNoFaxFile;
    std::FILE* out = std::fopen(to.c_str(), "wb");
    bool ok = out != nullptr && std::fwrite(data.data(), 1, data.size(), out) == data.size();
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    return ok ? pages : kCannotWrite;
}

}  // namespace

bool SoftBoard::Connected(int a, int b) const {
    if (a == b) return false;
    for (auto [x, y] : links_) {
        if ((x == a && y == b) || (x == b && y == a)) return true;
    }
    auto typeCh = [this](int board) {
        return board < cfg_.digital ? std::make_pair(0, board) : std::make_pair(1, board - cfg_.digital);
    };
    const int ga = GroupOf(typeCh(a).first, typeCh(a).second);
    return ga >= 0 && ga == GroupOf(typeCh(b).first, typeCh(b).second);
}

bool SoftBoard::LinkedToAny(int board) const {
    for (int i = 0; i < static_cast<int>(chans_.size()); ++i) {
        if (Connected(board, i)) return true;
    }
    return false;
}

SoftBoard::Fax* SoftBoard::FaxPeer(const Fax& f, int op) {
    for (Fax& g : faxes_) {
        if (&g != &f && g.busy && g.op == op && Connected(f.board, g.board)) return &g;
    }
    return nullptr;
}

void SoftBoard::FinishFax(Fax& f) {
    f.op = 0;
    Wake(chans_[static_cast<size_t>(f.board)]);
}

void SoftBoard::DeliverFax(Fax& send, Fax& recv) {
    const int r = CopyFaxFile(platform::NativePath(send.file), platform::NativePath(recv.file));
    if (r > 0) {
        Note(send.board, "faxsent " + send.file);
        Note(recv.board, "faxreceived " + recv.file);
        send.result = 1;
        recv.result = 1;
        recv.pages = r;
        send.pages = r;
    } else {
        send.result = kNoPeer;  // the other machine broke off
        recv.result = r;
    }
    FinishFax(send);
    FinishFax(recv);
}

int SoftBoard::FaxOpen(int /*size*/) {
    std::lock_guard<std::mutex> lock(mu_);
    if (cfg_.faxChannels <= 0) return -1;
    faxes_.assign(static_cast<size_t>(cfg_.faxChannels), {});
    return 0;
}

int SoftBoard::FaxCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(faxes_.size());
}

int SoftBoard::FaxFreeChannel() {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 0; i < faxes_.size(); ++i) {
        if (!faxes_[i].busy) return static_cast<int>(i);
    }
    return -1;
}

int SoftBoard::FaxConnectDigital(int fax, int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fax < 0 || static_cast<size_t>(fax) >= faxes_.size() || faxes_[fax].busy || BoardIndex(0, ch) < 0) return 0;
    faxes_[fax] = Fax{};
    faxes_[fax].busy = true;
    faxes_[fax].board = ch;
    return 1;
}

int SoftBoard::FaxConnectAnalog(int fax, int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    int board = BoardIndex(1, ch);
    if (fax < 0 || static_cast<size_t>(fax) >= faxes_.size() || faxes_[fax].busy || board < 0) return 0;
    faxes_[fax] = Fax{};
    faxes_[fax].busy = true;
    faxes_[fax].board = board;
    return 1;
}

void SoftBoard::FaxSetLocalId(int fax, const char* id) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fax >= 0 && static_cast<size_t>(fax) < faxes_.size() && id != nullptr) faxes_[fax].localId = id;
}

// A send starts only with a fax file to send.
int SoftBoard::FaxSend(int fax, const char* file) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fax < 0 || static_cast<size_t>(fax) >= faxes_.size() || !faxes_[fax].busy || file == nullptr) return 0;
    if (media::FaxFilePages(platform::NativePath(file)) <= 0) return 0;
    Fax& f = faxes_[fax];
    f.op = kSendOp;
    f.file = file;
    f.start = Now();
    f.result = 0;
    return 1;
}

int SoftBoard::FaxReceive(int fax, const char* file) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fax < 0 || static_cast<size_t>(fax) >= faxes_.size() || !faxes_[fax].busy || file == nullptr) return 0;
    Fax& f = faxes_[fax];
    f.op = kReceiveOp;
    f.file = file;
    f.start = Now();
    f.result = 0;
    f.pages = 0;
    return 1;
}

int SoftBoard::FaxProgress(int fax) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fax < 0 || static_cast<size_t>(fax) >= faxes_.size()) return -1;
    Fax& f = faxes_[fax];
    if (f.op == 0) return f.result != 0 ? f.result : -1;
    const uint32_t transferMs = static_cast<uint32_t>(cfg_.faxSeconds) * 1000;
    const bool send = f.op == kSendOp;
    if (Fax* peer = FaxPeer(f, send ? kReceiveOp : kSendOp)) {
        // The transfer runs from the later of the two starts.
        const uint32_t later = Now() - f.start < Now() - peer->start ? f.start : peer->start;
        if (Now() - later < transferMs) return 0;
        if (send) DeliverFax(f, *peer);
        else DeliverFax(*peer, f);
        return f.result;
    }
    Chan& c = chans_[static_cast<size_t>(f.board)];
    const bool farEnd = send ? !LinkedToAny(f.board) : !c.faxFile.empty();
    if (!farEnd) {
        // Waiting for the machine at the other end.
        if (Now() - f.start < kHandshakeMs) return 0;
        f.result = kNoPeer;
        FinishFax(f);
        return f.result;
    }
    if (Now() - f.start < transferMs) return 0;
    if (send) {
        Note(f.board, "faxsent " + f.file);
        f.result = 1;
    } else {
        const int r = CopyFaxFile(platform::NativePath(c.faxFile), platform::NativePath(f.file));
        f.result = r > 0 ? 1 : r;
        f.pages = std::max(r, 0);
        if (r > 0) Note(f.board, "faxreceived " + f.file);
        c.faxFile.clear();
    }
    FinishFax(f);
    return f.result;
}

// The pages received.
int SoftBoard::FaxResult(int fax) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fax < 0 || static_cast<size_t>(fax) >= faxes_.size()) return -1;
    return faxes_[fax].result > 0 ? faxes_[fax].pages : faxes_[fax].result;
}

void SoftBoard::FaxStop(int fax) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fax >= 0 && static_cast<size_t>(fax) < faxes_.size()) faxes_[fax].op = 0;
}

void SoftBoard::FaxDisconnect(int fax, int /*ch*/) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fax >= 0 && static_cast<size_t>(fax) < faxes_.size()) faxes_[fax].busy = false;
}

void SoftBoard::FaxClose() {
    std::lock_guard<std::mutex> lock(mu_);
    faxes_.clear();
}

}  // namespace telephony
