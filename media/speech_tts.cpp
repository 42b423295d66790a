// One loudspeaker utterance: render on the speech thread, write a temporary WAV file,
// play it with the devices' player.
#include "media/speech_tts.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "media/ms_tts.h"
#include "media/speech_engine.h"
#include "platform/native_path.h"
#include "platform/whole_file.h"

namespace media {

namespace {

constexpr int kPlayVolume = 100;
constexpr size_t kMaxTextFile = size_t{1} << 20;  // a text file spoken aloud

// A new empty file for the utterance's sound; empty when none can be made.
std::string MakeTemporaryWave() {
    // An unset or empty TMPDIR falls back to /tmp.
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                       "/windrelle_tts_XXXXXX.wav";
    // mkstemps fills in the six X's and keeps the last 4 characters, the .wav suffix, so the name
    // is unique and the file exists before rendering writes into it.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) return {};
    ::close(fd);
    return name;
}

class SpeechTTS final : public TagTTS {
  public:
    explicit SpeechTTS(SoundDevices& devices) : devices_(devices) {}

    ~SpeechTTS() override {
        // Set before the join so the worker's cancel test returns true and the render ends early
        // instead of blocking destruction.
        stop_.store(true);
        if (worker_.joinable()) worker_.join();
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (player_) player_->Stop();
            player_.reset();
        }
        if (!file_.empty()) ::unlink(file_.c_str());
    }

    int Speak(const char* text, bool isFile, bool isMarkup) override {
        // worker_ is only joined in the destructor, so once Speak has started a worker every later
        // call on the same object returns -1: each object speaks one utterance.
        if (worker_.joinable() || !SpeechEngine::Shared().Available()) return -1;
        std::string markup;
        if (isFile) {
            std::string content;
            if (platform::ReadWholeFile(platform::NativePath(text ? text : ""), kMaxTextFile, content) != 0)
                return -1;
            // Plain text files are escaped so their &, < and > are spoken rather than parsed; text
            // passed directly is taken as markup as given.
            markup = isMarkup ? content : EscapeMarkup(content);
        } else {
            markup = text ? text : "";
        }
        file_ = MakeTemporaryWave();
        if (file_.empty()) return -1;
        // Set before the thread starts so IsSpeaking reports true from the moment Speak returns 0.
        rendering_.store(true);
        worker_ = std::thread([this, markup = std::move(markup)] { Render(markup); });
        return 0;
    }

    bool IsSpeaking() const override {
        if (rendering_.load()) return true;
        std::lock_guard<std::mutex> hold(lock_);
        return player_ && !player_->IsFinished();
    }

  private:
    void Render(const std::string& markup) {
        TagMsTTS voice;
        const int r = voice.SpeakToFile(markup, file_, kSpeechLinear16, true, {},
                                        [this] { return stop_.load(); });
        // No player is made after a failed render or a stop, so IsSpeaking turns false once
        // rendering_ clears.
        if (r == 0 && !stop_.load()) {
            std::unique_ptr<TagWavePlay> player =
                devices_.NewWavePlay(file_.c_str(), kPlayVolume, -1, 0);
            if (player && player->Status() != kWavePlayOk) player.reset();
            std::lock_guard<std::mutex> hold(lock_);
            player_ = std::move(player);
        }
        // Cleared only after player_ is stored, so a poller never sees neither the render nor the
        // player in progress between the two.
        rendering_.store(false);
    }

    SoundDevices& devices_;
    std::string file_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> rendering_{false};
    mutable std::mutex lock_;
    std::unique_ptr<TagWavePlay> player_;  // under lock_
};

}  // namespace

std::unique_ptr<TagTTS> NewSpeechTTS(SoundDevices& devices) {
    return std::make_unique<SpeechTTS>(devices);
}

}  // namespace media
