// The media loops shared by the channels that poll their media (media_loops.h).
#include "telephony/media_loops.h"

#include <algorithm>

namespace telephony {

bool ScanKeys(std::string_view buffer, int maxLength, char endKey, std::string& out, size_t& scanned) {
    // A maxLength of 0 or less means the key queue's limit, TagKvCall::kMaxKeys.
    if (maxLength <= 0) maxLength = static_cast<int>(TagKvCall::kMaxKeys);
    out.clear();
    for (size_t i = 0; i < buffer.size(); ++i) {
        char k = buffer[i];
        // With an end key of 0 nothing terminates the scan, so only the length ends it. With end
        // key '.', "12*" yields "12*" and scanned 3. With end key '5', "12#" yields "12", dropping
        // the "#", and scanned 3.
        bool terminator = endKey != 0 && (k == '#' || k == endKey ||
                                          ((endKey == '*' || endKey == '.') && (k == '*' || k == '.')));
        if (terminator) {
            if (k != '#') out += k;
            scanned = i + 1;
            return true;
        }
        out += k;
        // The length is checked after the copy, so maxLength 3 on "12345" gives "123" and scanned
        // 3.
        if (static_cast<int>(out.size()) >= maxLength) {
            scanned = i + 1;
            return true;
        }
    }
    // When the input is incomplete, out holds the keys seen so far and scanned is left unchanged.
    return false;
}

bool MediaLoops::CallPresent() {
    return pacing_.presenceByHook ? call_.GetHookState() != 0 : call_.IsOnline();
}

int MediaLoops::Play(int breakOnKey) {
    // Abort and presence are tested before every pass, so an ended call returns 0 here, unlike
    // Record's -1.
    while (!call_.IsAbort() && CallPresent()) {
        media_.Nap(pacing_.playBeforeEndTestMs);
        if (pacing_.playOnlineEachPass) call_.IsOnline();
        if (media_.PlayEnded()) return 1;
        media_.Nap(pacing_.playBeforeKeysMs);
        media_.TakeKeys();
        if (breakOnKey && call_.Keys().Length() != 0) {
            if (pacing_.logKeyBreak) call_.Log("Keys()");
            return 0;
        }
        media_.Nap(pacing_.playAfterKeysMs);
    }
    return 0;
}

int MediaLoops::Record(int breakOnHash) {
    while (!call_.IsAbort()) {
        if (!CallPresent()) return -1;
        media_.TakeKeys();
        // Only a "#" still waiting in the queue counts.
        if (breakOnHash && call_.Keys().Waiting().find('#') != std::string::npos) {
            call_.IsOnline();
            call_.Stop();
            // Each step costs 180 ms (100 + 80), so the end test runs at most five times: at 0,
            // 180, 360, 540 and 720 ms.
            for (uint32_t waited = 0; waited < kRecordStopWaitMs && !media_.RecordEnded();
                 waited += kRecordStopStepMs + kRecordStopOnlineMs) {
                media_.Nap(kRecordStopStepMs);
                call_.IsOnline();
                media_.Nap(kRecordStopOnlineMs);
            }
            return 0;
        }
        if (media_.RecordEnded()) return 1;
        media_.Nap(pacing_.recordPassMs);
    }
    return 0;
}

int MediaLoops::CollectKeys(std::string& keys, int maxLength, int timeoutSeconds, char endKey) {
    platform::Clock& clock = call_.GetClock();
    const uint32_t start = clock.TickCount();
    uint32_t lastKey = start;
    // Keys already queued at the start are scanned on the first pass, but they do not restart the
    // inter-key clock.
    size_t seen = call_.Keys().Length();
    keys.clear();
    while (!call_.IsAbort()) {
        media_.TakeKeys();
        bool complete = false;
        // The callback returns ScanKeys' count only when the input is complete, and 0 otherwise.
        // ScanKeys clears keys first, so each pass rescans the whole waiting text.
        call_.Keys().TakeScanned([&](std::string_view waiting) {
            size_t scanned = 0;
            complete = ScanKeys(waiting, maxLength, endKey, keys, scanned);
            return complete ? scanned : size_t{0};
        });
        if (complete) {
            if (pacing_.logKeys) call_.Log("GetKeys('%s'), len=%d.", keys.c_str(), static_cast<int>(keys.size()));
            return static_cast<int>(keys.size());
        }
        if (!CallPresent()) {
            if (pacing_.logKeys) call_.Log("GetKeys('%s'), len=%d.", keys.c_str(), -1);
            return -1;
        }
        if (pacing_.presenceByHook) call_.IsOnline();
        const uint32_t now = clock.TickCount();
        // Tick differences are unsigned, so they survive a counter wrap. With keyTime 5 and the
        // last key at tick 10000, the time-out comes at tick 15000. A setting of 0 or less turns
        // either time-out off.
        if ((call_.keyTime > 0 && now - lastKey >= static_cast<uint32_t>(call_.keyTime) * 1000) ||
            (timeoutSeconds > 0 && now - start >= static_cast<uint32_t>(timeoutSeconds) * 1000)) {
            keys = call_.Keys().TakeAll();
            // The waiting keys are cut to maxLength, or to kMaxKeys when that is 0 or less. The
            // queue is cleared and -1 returned despite the keys.
            keys.resize(std::min(keys.size(), maxLength > 0 ? static_cast<size_t>(maxLength) : TagKvCall::kMaxKeys));
            call_.ClearKeys();
            if (pacing_.logKeys) call_.Log("GetKeys() timeout");
            return -1;
        }
        const size_t length = call_.Keys().Length();
        if (length != seen) {
            seen = length;
            // The inter-key clock restarts after the settle wait, so the settle time does not
            // count against keyTime.
            if (pacing_.keysNewKeySettleMs > 0) {
                media_.Nap(pacing_.keysNewKeySettleMs);
                lastKey = clock.TickCount();
            } else {
                lastKey = now;
            }
            if (pacing_.keysPassAfterNewKey) media_.Nap(pacing_.keysPassMs);
        } else {
            media_.Nap(pacing_.keysPassMs);
        }
    }
    return -1;
}

}  // namespace telephony
