// Opening and closing the board, line names, "Card.ini", the periodic processing and the
// fax pool of `TagDjDigitDrive`. The conference groups are in dj_conf_pool.cpp.
#include "telephony/board/dj_digit_drive.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "telephony/board/board_log.h"
#include "engine/operator_alert.h"

namespace telephony {
namespace {

// serialLock guards cardSerial, which the constructor writes and CardSerialNumber reads; both are
// file-scope, so every driver object in the process shares one serial.
std::mutex serialLock;
std::string cardSerial;  // the open board's serial number, guarded by serialLock

// Forwards a format with one int argument to the board log.
void LogF(const char* format, int value) {
    BoardLogF(format, value);
}

// "YES", "TRUE", "1" turn an option on, "NO", "FALSE", "0" off; anything else leaves it.
void Option(const std::string& value, bool& option) {
    // ReadCardIni has already stripped and uppercased the value, so " yes" or "True" also match
    // here. Both tests run, but no value passes both.
    if (value == "YES" || value == "TRUE" || value == "1") option = true;
    if (value == "NO" || value == "FALSE" || value == "0") option = false;
}

}  // namespace

// Both options start on. Each line is cut to 79 characters, its spaces, tabs and CRs are removed,
// it is uppercased and split at the first '='. For example, " fax = no\r" becomes "FAX=NO" and
// turns fax off. Lines without '=' and unknown keys are skipped. A later CONF or FAX line
// overrides an earlier one. A missing file leaves both options on.
void TagDjDigitDrive::ReadCardIni(const std::string& path, bool& conf, bool& fax) {
    conf = true;
    fax = true;
    std::ifstream in(path);
    std::string raw;
    while (std::getline(in, raw)) {
        // The cut comes before stripping, so characters past the 79th raw one are lost even when
        // the text before them is mostly blanks.
        raw.resize(std::min<size_t>(raw.size(), 79));
        std::string line;
        for (char c : raw) {
            if (c != ' ' && c != '\t' && c != '\r') line += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (key == "CONF") Option(value, conf);
        if (key == "FAX") Option(value, fax);
    }
}

std::string TagDjDigitDrive::CardSerialNumber() {
    std::lock_guard<std::mutex> lock(serialLock);
    return cardSerial;
}

// The hooks are this class's own at construction (a base constructor cannot reach a
// derived class's); the SS1 driver's start hook answers 1, which changes nothing.
TagDjDigitDrive::TagDjDigitDrive(std::shared_ptr<BoardLibrary> board, std::shared_ptr<FskLibrary> fsk,
                                 platform::Clock& clock)
    : lib_(std::move(board), std::move(fsk)), clock_(clock) {
    // status stays -1 if the open fails or there are no digital channels. It is -3 while the
    // channels and resources are being set up, and 0 once setup is done.
    status = -1;
    bool confOn = true, faxOn = true;
    ReadCardIni("Card.ini", confOn, faxOn);
    // This is a virtual call made inside the constructor, so it always runs this class's
    // StartHook. Its answer is applied only at the end, where a negative value overrides the final
    // status of 0.
    int hook = StartHook();
    BoardLog("TagDjDigitDrive ...");
    telCount = 0;
    digital_ = 0;

    // On failure an operator alert carries the return code. telCount stays 0, so no lines can be
    // made.
    int r = lib_.Call(&BoardLibrary::Open, "prompt.ini");
    if (r != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "初始化数字卡不成功, 返回值: %d!", r);
        engine::RaiseOperatorAlert({"Windrelle系统", text, ""});
        return;
    }
    {
        std::lock_guard<std::mutex> lock(serialLock);
        cardSerial = std::to_string(lib_.Call(&BoardLibrary::SerialNumber));
        BoardLog(("CardSerNo=" + cardSerial).c_str());
    }
    digital_ = lib_.Call(&BoardLibrary::DigitalCount);
    LogF("_totalDigitLines = %d", digital_);
    // A zero or negative count leaves telCount at 0 and status at -1.
    if (digital_ <= 0) {
        digital_ = 0;
        return;
    }

    status = -3;
    // Clamped because analogKinds_ is a fixed array of kMaxAnalog entries.
    analog_ = std::clamp(lib_.Call(&BoardLibrary::AnalogCount), 0, kMaxAnalog);
    LogF("InLinesCount = %d", analog_);
    lib_.Call(&BoardLibrary::StartupParams, 100, 100);
    for (int i = 0; i < analog_; ++i) {
        int kind = lib_.Call(&BoardLibrary::AnalogKind, i);
        // User lines are taken off hook and trunks put on hook. Any other kind is only recorded,
        // as absent or unknown.
        if (kind == kAnalogUser) {
            lib_.Call(&BoardLibrary::AnalogOffHook, i);
            analogKinds_[i] = kDjUserLine;
        } else if (kind == kAnalogTrunk) {
            lib_.Call(&BoardLibrary::AnalogOnHook, i);
            analogKinds_[i] = kDjTrunk;
        } else {
            analogKinds_[i] = kind == kAnalogNone ? kDjAbsent : kDjUnknown;
        }
    }
    // Digital channels take board indices 0..D-1 and analog ones follow. Every registry entry
    // starts as (-1, -1): no group, no owner.
    telCount = digital_ + analog_;
    channels_.assign(static_cast<size_t>(telCount), nullptr);
    confOf_.assign(static_cast<size_t>(telCount), {-1, -1});
    for (int i = 0; i < analog_; ++i) lib_.Call(&BoardLibrary::AnalogStartup, i);

    // The fax pool exists only when Card.ini allows it and FaxOpen returns 0. A negative FaxCount
    // gives an empty pool. faxCount_ copies the pool size so the destructor knows whether to close
    // fax.
    if (faxOn && lib_.Call(&BoardLibrary::FaxOpen, 2048) == 0) {
        faxBusy_.assign(static_cast<size_t>(std::max(0, lib_.Call(&BoardLibrary::FaxCount))), 0);
    }
    faxCount_ = static_cast<int>(faxBusy_.size());
    LogF("_faxNum=%d", faxCount_);

    if (confOn) {
        SetUpConference();
        LogF("_totalConfId=%d", confCount_);
    } else {
        confCount_ = 0;
    }

    // An FSK failure is only logged and does not change status.
    int fskResult = lib_.Fsk(&FskLibrary::FskOpen, 1);
    if (fskResult < 0) {
        LogF("DJFsk_InitForFsk() Err: %d", fskResult);
    } else {
        fskOpen_ = true;
        BoardLog("DJFsk_InitForFsk() OK.");
    }
    // Periodic measures its first interval from here.
    lastPeriodic_ = clock_.TickCount();
    status = 0;
    BoardLog("TagDjDigitDrive OK.");
    if (hook < 0) status = -100;
}

TagDjDigitDrive::~TagDjDigitDrive() {
    if (fskOpen_) lib_.Fsk(&FskLibrary::FskClose);
    // Resources are released only if status has moved off -1 or digital channels were counted.
    // Conferences are closed with the call that matches the board generation.
    if (status != -1 || digital_ > 0) {
        if (faxCount_ > 0) lib_.Call(&BoardLibrary::FaxClose);
        if (confCount_ > 0) {
            if (secondGen_) lib_.Call(&BoardLibrary::Conf2Close);
            else lib_.Call(&BoardLibrary::ConfClose);
        }
        lib_.Call(&BoardLibrary::Close);
    }
    BoardLog("TagDjDigitDrive Closed.");
    // By the time this runs, the derived part is already destroyed, so this class's StopHook runs.
    StopHook();
}

// With 30 digital channels, index 3 gives "E1:03" and index 31, an analog user line, gives
// "A_IN:31". Analog names print the board index, not the analog number.
int TagDjDigitDrive::LineName(int index, std::string& name) {
    name.clear();
    if (index < 0 || index >= telCount) return -1;
    char text[32];
    if (index < digital_) {
        std::snprintf(text, sizeof text, "E1:%02d", index);
    } else {
        int kind = analogKinds_[static_cast<size_t>(index - digital_)];
        const char* form = kind == kDjUserLine ? "A_IN:%d" : (kind == kDjTrunk ? "A_EX:%d" : "A_UN:%d");
        std::snprintf(text, sizeof text, form, index);
    }
    name = text;
    return 0;
}

int TagDjDigitDrive::AnalogKindOf(int analogIndex) const {
    // Any index outside 0..analog_-1 reads as absent.
    return analogIndex >= 0 && analogIndex < analog_ ? analogKinds_[static_cast<size_t>(analogIndex)] : kDjAbsent;
}

TagDjBaseCall* TagDjDigitDrive::ChannelAt(int index) const {
    // Null for an index out of range or a slot not yet filled by SetChannel.
    return index >= 0 && static_cast<size_t>(index) < channels_.size() ? channels_[static_cast<size_t>(index)] : nullptr;
}

void TagDjDigitDrive::SetChannel(int index, TagDjBaseCall* call) {
    // Stores the raw pointer. An index out of range is ignored without notice.
    if (index >= 0 && static_cast<size_t>(index) < channels_.size()) channels_[static_cast<size_t>(index)] = call;
}

void TagDjDigitDrive::Periodic() {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    uint32_t now = clock_.TickCount();
    // Unsigned subtraction survives a tick wrap: last 0xFFFFFF00 and now 0x100 give 0x200, which
    // is 512 ms. The library gets the real elapsed time, and only once more than 200 ms have
    // passed.
    uint32_t elapsed = now - lastPeriodic_;
    if (elapsed > 200) {
        lib_.Call(&BoardLibrary::Periodic, elapsed);
        lastPeriodic_ = now;
    }
}

// --- Fax pool ---

int TagDjDigitDrive::AllocFax() {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    // Allocation does not mark the channel busy. ConnectFax does that, so it must follow.
    if (faxBusy_.empty()) return -1;
    int fax = lib_.Call(&BoardLibrary::FaxFreeChannel);
    if (fax < 0 || static_cast<size_t>(fax) >= faxBusy_.size() || faxBusy_[static_cast<size_t>(fax)]) {
        // The library's choice is taken; else the first one free in the pool.
        auto it = std::find(faxBusy_.begin(), faxBusy_.end(), 0);
        if (it == faxBusy_.end()) return -1;
        fax = static_cast<int>(it - faxBusy_.begin());
    }
    return fax;
}

bool TagDjDigitDrive::ConnectFax(int fax, int index) {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    if (fax < 0 || static_cast<size_t>(fax) >= faxBusy_.size()) return false;
    // A digital channel is passed by its board index, an analog one by index - digital_. A result
    // of 0 means the connection failed, and the channel stays free.
    int r = index < digital_ ? lib_.Call(&BoardLibrary::FaxConnectDigital, fax, index)
                             : lib_.Call(&BoardLibrary::FaxConnectAnalog, fax, index - digital_);
    if (r == 0) return false;
    faxBusy_[static_cast<size_t>(fax)] = 1;
    return true;
}

void TagDjDigitDrive::SetFaxLocalId(int fax, const char* id) {
    lib_.Call(&BoardLibrary::FaxSetLocalId, fax, id);
}
int TagDjDigitDrive::FaxSend(int fax, const char* file) {
    return lib_.Call(&BoardLibrary::FaxSend, fax, file);
}
int TagDjDigitDrive::FaxReceive(int fax, const char* file) {
    return lib_.Call(&BoardLibrary::FaxReceive, fax, file);
}
int TagDjDigitDrive::FaxProgress(int fax) {
    return lib_.Call(&BoardLibrary::FaxProgress, fax);
}
int TagDjDigitDrive::FaxResult(int fax) {
    return lib_.Call(&BoardLibrary::FaxResult, fax);
}

void TagDjDigitDrive::ReleaseFax(int fax, int index) {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    if (fax < 0 || static_cast<size_t>(fax) >= faxBusy_.size()) return;
    lib_.Call(&BoardLibrary::FaxStop, fax);
    // The channel is disconnected by its number within its kind, the same number ConnectFax used.
    lib_.Call(&BoardLibrary::FaxDisconnect, fax, index < digital_ ? index : index - digital_);
    faxBusy_[static_cast<size_t>(fax)] = 0;
}

int TagDjDigitDrive::FaxUsage(int& busy, int& total) const {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    // Busy counts the entries set to 1 by ConnectFax, and it is also the return value.
    busy = static_cast<int>(std::count(faxBusy_.begin(), faxBusy_.end(), 1));
    total = static_cast<int>(faxBusy_.size());
    return busy;
}

}  // namespace telephony
