// The speech thread: owns espeak-ng, takes one request at a time from the queue, renders
// it, resamples it, hands the samples back.
#include "media/speech_engine.h"

#include <espeak-ng/speak_lib.h>
#include <soxr.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/code_page.h"

namespace media {

namespace {

// Render waits on the finished signal in steps of this many milliseconds, so the caller's cancel
// test is checked at least that often while the speech thread works.
constexpr int kWaitStepMs = 30;
// Passed to espeak_Initialize as its buffer length in milliseconds; in synchronous mode each piece
// handed to OnSynth is at most about this long, which is how soon a cancel can take effect.
constexpr int kEngineBufferMs = 200;

// One queued utterance, shared between the caller in Render and the speech thread; the shared
// ownership lets a cancelling caller return while the thread still holds it.
struct Request {
    std::string document;  // UTF-8 SSML
    bool chinese = true;
    // Set by the caller on cancel and read without the lock by the thread and OnSynth; relaxed
    // order is enough because it only asks for an early stop.
    std::atomic<bool> cancel{false};
    bool done = false;  // under the engine's lock
    int result = kSpeechFailed;
    std::vector<int16_t> raw;      // at the engine's rate (speech thread only)
    std::vector<int16_t> samples;  // 8 kHz, valid once done
};

// espeak-ng hands each rendered piece here; the request rides in the event's user data.
int OnSynth(short* wav, int count, espeak_EVENT* events) {
    // espeak_Synth is given the request as user data, and each event carries it back; without
    // events there is nowhere to put the sound, so the piece is dropped.
    auto* request = events != nullptr ? static_cast<Request*>(events->user_data) : nullptr;
    if (request == nullptr) return 0;
    if (wav != nullptr && count > 0) request->raw.insert(request->raw.end(), wav, wav + count);
    // A return of 1 tells espeak-ng to abort the synthesis, which is how a cancel stops a long
    // utterance between pieces.
    return request->cancel.load(std::memory_order_relaxed) ? 1 : 0;
}

// Markup counts as a whole document when, after leading spaces, tabs and line breaks, it opens
// with an XML declaration or a speak element; anything else gets wrapped.
bool StartsWithSpeak(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                               text[i] == '\n'))
        ++i;
    if (text.substr(i, 5) == "<?xml") return true;
    return text.substr(i, 6) == "<speak";
}

}  // namespace

struct SpeechEngine::Impl {
    std::mutex lock;
    std::condition_variable wake;      // the speech thread: a request or stop
    std::condition_variable finished;  // callers: a request was done
    std::deque<std::shared_ptr<Request>> queue;
    bool stop = false;
    // Available waits on finished until this leaves 0; Run sets it once, after espeak_Initialize
    // returns.
    int rate = 0;  // espeak-ng's sample rate; -1 unusable; 0 not yet known
    std::thread thread;

    void Run() {
        // espeak-ng is initialised on this thread because only this thread ever calls it; a
        // positive return is the output sample rate, anything else makes rate -1 so every request
        // answers kSpeechNoEngine.
        const int r = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, kEngineBufferMs, nullptr,
                                        espeakINITIALIZE_DONT_EXIT);
        if (r > 0) espeak_SetSynthCallback(&OnSynth);
        {
            std::lock_guard<std::mutex> hold(lock);
            rate = r > 0 ? r : -1;
        }
        // Wakes any caller blocked in Available, which is waiting for rate to leave 0.
        finished.notify_all();
        for (;;) {
            std::shared_ptr<Request> request;
            {
                std::unique_lock<std::mutex> hold(lock);
                wake.wait(hold, [&] { return stop || !queue.empty(); });
                if (stop) break;
                request = std::move(queue.front());
                queue.pop_front();
            }
            // A request cancelled while it waited in the queue is marked done without being
            // spoken; its result stays kSpeechFailed, but its caller has already returned.
            if (!request->cancel.load(std::memory_order_relaxed)) Speak(*request);
            {
                std::lock_guard<std::mutex> hold(lock);
                request->done = true;
            }
            finished.notify_all();
        }
        // Queued requests still left when stop is seen are not marked done.
        if (rate > 0) espeak_Terminate();
    }

    void Speak(Request& request) {
        if (rate <= 0) {
            request.result = kSpeechNoEngine;
            return;
        }
        espeak_SetVoiceByName(request.chinese ? kChineseVoice : kEnglishVoice);
        // The length includes the terminating NUL; espeakSSML makes espeak-ng honour the speak and
        // voice elements SpeechDocument builds, and the request pointer becomes the user data
        // OnSynth reads.
        const espeak_ERROR e =
            espeak_Synth(request.document.c_str(), request.document.size() + 1, 0,
                         POS_CHARACTER, 0, espeakCHARS_UTF8 | espeakSSML, nullptr, &request);
        // Cancel is tested first, because an aborted synthesis leaves a partial raw buffer that
        // must not be resampled as a result.
        if (request.cancel.load(std::memory_order_relaxed)) {
            request.result = kSpeechCancelled;
        } else if (e != EE_OK) {
            request.result = kSpeechFailed;
        } else {
            request.result =
                ResampleTo8k(request.raw, rate, request.samples) ? kSpeechOk : kSpeechFailed;
        }
        // The raw buffer, at the engine's higher rate, is released at once since only the 8 kHz
        // samples go back to the caller.
        request.raw.clear();
        request.raw.shrink_to_fit();
    }

    void Start() {
        std::lock_guard<std::mutex> hold(lock);
        if (!thread.joinable()) thread = std::thread([this] { Run(); });
    }
};

SpeechEngine& SpeechEngine::Shared() {
    static SpeechEngine engine;
    return engine;
}

SpeechEngine::SpeechEngine() : impl_(std::make_unique<Impl>()) {}

SpeechEngine::~SpeechEngine() {
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        impl_->stop = true;
    }
    impl_->wake.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool SpeechEngine::Available() {
    impl_->Start();
    std::unique_lock<std::mutex> hold(impl_->lock);
    impl_->finished.wait(hold, [&] { return impl_->rate != 0; });
    return impl_->rate > 0;
}

int SpeechEngine::Render(std::string_view gbkMarkup, bool chinese, std::vector<int16_t>& samples,
                         const SpeechCancel& cancelled) {
    if (!Available()) return kSpeechNoEngine;
    auto request = std::make_shared<Request>();
    request->document = SpeechDocument(gbkMarkup, chinese);
    request->chinese = chinese;
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        impl_->queue.push_back(request);
    }
    impl_->wake.notify_one();
    std::unique_lock<std::mutex> hold(impl_->lock);
    // The wait is timed rather than indefinite so the cancel test runs every kWaitStepMs even when
    // nothing is finished.
    while (!request->done) {
        if (cancelled && cancelled()) {
            // The thread drops it, or stops it at its next piece of sound.
            request->cancel.store(true, std::memory_order_relaxed);
            return kSpeechCancelled;
        }
        impl_->finished.wait_for(hold, std::chrono::milliseconds(kWaitStepMs));
    }
    if (request->result == kSpeechOk) samples = std::move(request->samples);
    return request->result;
}

// Quotes are not escaped, so the result fits element text but not an attribute value.
std::string EscapeMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string SpeechDocument(std::string_view gbkMarkup, bool chinese) {
    const std::string utf8 = platform::GbkToUtf8(gbkMarkup);
    if (StartsWithSpeak(utf8)) return utf8;
    // For Chinese, markup such as hello becomes a speak element with xml:lang zh around a voice
    // element naming kChineseVoice around the converted text.
    std::string doc = "<speak version=\"1.0\" xml:lang=\"";
    doc += chinese ? "zh" : "en-US";
    doc += "\"><voice name=\"";
    doc += chinese ? kChineseVoice : kEnglishVoice;
    doc += "\">";
    doc += utf8;
    doc += "</voice></speak>";
    return doc;
}

bool ResampleTo8k(const std::vector<int16_t>& in, int rateIn, std::vector<int16_t>& out) {
    out.clear();
    if (in.empty()) return true;
    if (rateIn == 8000) {
        out = in;
        return true;
    }
    // Output room is the exact rate ratio plus 64 spare samples: 44100 samples at 22050 Hz give
    // 44100 × 8000 / 22050 + 64 = 16064; out is then cut to the count soxr reports.
    const size_t room = in.size() * 8000 / static_cast<size_t>(rateIn) + 64;
    out.resize(room);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t error = soxr_oneshot(rateIn, 8000, 1, in.data(), in.size(), nullptr,
                                            out.data(), room, &done, &io, &quality, nullptr);
    if (error != nullptr) {
        out.clear();
        return false;
    }
    out.resize(done);
    return true;
}

}  // namespace media
