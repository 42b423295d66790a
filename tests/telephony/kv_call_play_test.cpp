// Sound-card play, loop play and speech of the channel base, against players and speech
// objects of the test's own, and the blocking waits that the abort flag and a hang-up end.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/sound_devices.h"
#include "platform/clock.h"
#include "telephony/kv_call.h"

namespace {

using telephony::TagKvCall;

class TestCall : public TagKvCall {
  public:
    TestCall() : TagKvCall(nullptr, 3, "TestLine") {}
    std::atomic<int> keys{0};
    // Keeps the base's key poll, which restarts an ended loop play (see KeyPollsRestartEndedLoop),
    // then answers with the test's own count, so setting keys to 1 makes a waiting play see a
    // pressed key.
    int KeysLen() override {
        TagKvCall::KeysLen();
        return keys.load();
    }
};

// One opening as the devices saw it: reopen is false when NewWavePlay made a new player and true
// when an existing player's Reopen was used.
struct Open {
    std::string file;
    int volume;
    int offset;
    bool reopen;
};

// Devices that hand out players whose status, end and stop the test controls.
class FakeDevices : public media::SoundDevices {
  public:
    class Player : public media::TagWavePlay {
      public:
        // Setting current here and clearing it in the destructor lets a test see whether the
        // channel still holds a player: null means the player was dropped.
        explicit Player(FakeDevices& devices) : devices_(devices) {
            devices_.current = this;
            Start();
        }
        ~Player() override { devices_.current = nullptr; }
        int Status() const override { return status; }
        // Takes the status set for the next open and restarts the play timer, so one player can go
        // on to another file, as PcPlayOpensAtPlayVolumeAndReusesPlayer expects.
        void Reopen(const char* file, int volume, int offset) override {
            devices_.opens.push_back({file, volume, offset, true});
            status = devices_.nextStatus;
            finished = false;
            Start();
        }
        void SetLoop(bool on) override { loop = on; }
        // Ends by itself playMs after it started, as measured on the devices' clock.
        bool IsFinished() const override {
            // Unsigned subtraction stays right across a tick wrap: a player started at 0x1000 with
            // playMs 500 is finished from tick 0x11F4 on. Without a clock, only Stop or a test
            // setting finished ends it.
            return finished.load() || (devices_.clock != nullptr &&
                                       devices_.clock->TickCount() - started_ >= devices_.playMs);
        }
        // The count lets tests see whether a key press stopped a waiting play; finished then stays
        // true until the next Reopen.
        void Stop() override {
            ++stops;
            finished = true;
        }
        int SetVolume(int) override { return 0; }

        int status = 0;
        bool loop = false;
        int stops = 0;
        std::atomic<bool> finished{false};

      private:
        void Start() { started_ = devices_.clock ? devices_.clock->TickCount() : 0; }
        FakeDevices& devices_;
        uint32_t started_ = 0;
    };

    class Speech : public media::TagTTS {
      public:
        explicit Speech(FakeDevices& devices) : devices_(devices) {}
        int Speak(const char* text, bool isFile, bool) override {
            devices_.spoken.push_back(std::string(isFile ? "file:" : "") + text);
            return devices_.speakResult;
        }
        bool IsSpeaking() const override { return devices_.speaking.load(); }

      private:
        FakeDevices& devices_;
    };

    // Records the request and the device id the channel asked for, and gives the new player the
    // test's nextStatus; the channel owns the returned player.
    std::unique_ptr<media::TagWavePlay> NewWavePlay(const char* file, int volume, int deviceId,
                                                    int offset) override {
        opens.push_back({file, volume, offset, false});
        deviceIds.push_back(deviceId);
        auto player = std::make_unique<Player>(*this);
        player->status = nextStatus;
        return player;
    }
    std::unique_ptr<media::TagTTS> NewTTS() override { return std::make_unique<Speech>(*this); }
    std::unique_ptr<media::TagWaveRecord> NewWaveRecord(const char*, int) override {
        return nullptr;
    }
    std::unique_ptr<media::WaveStream> OpenWaveIn(int, const media::WaveFormat&, media::WaveNotify&,
                                                  int* error) override {
        *error = media::kWaveErrNoDevice;
        return nullptr;
    }
    std::unique_ptr<media::WaveStream> OpenWaveOut(int, const media::WaveFormat&,
                                                   media::WaveNotify&, int* error) override {
        *error = media::kWaveErrNoDevice;
        return nullptr;
    }

    platform::Clock* clock = nullptr;
    uint32_t playMs = UINT32_MAX;
    // Status of every new or reopened player; the tests use 0 for a good open and -1, -2, -3 or
    // kWavePlayNoFile for a failed one.
    int nextStatus = 0;
    std::vector<Open> opens;
    std::vector<int> deviceIds;
    Player* current = nullptr;
    std::vector<std::string> spoken;
    int speakResult = 0;
    std::atomic<bool> speaking{true};
};

class KvCallPlay : public ::testing::Test {
  protected:
    // The channel and the players share the manual clock, so the time the channel advances while
    // it waits is what ends a play.
    void SetUp() override {
        call.SetClock(clock);
        call.SetSoundDevices(devices);
        devices.clock = &clock;
    }
    // The tick count starts at 0x1000, which tests subtract to get the time a call took.
    platform::ManualClock clock{0x1000, 1'700'000'000};
    FakeDevices devices;
    // Declared after devices, so it is destroyed first and its player's destructor still finds the
    // devices alive to clear current.
    TestCall call;
};

// Without a sound device every sound-card operation fails as for a file that cannot
// be opened, and no player is kept.
TEST(KvCallNoDevice, FailsAsUnopenablePlayer) {
    TestCall call;
    EXPECT_EQ(call.PcPlay("a.wav", 0, 0, 0), -2);
    EXPECT_EQ(call.Play("a.wav", 1, 0), -2);
    EXPECT_EQ(call.StartLoopPlay("a.wav", 0), -2);
    EXPECT_EQ(call.ReLoopPlay(), -2);  // no loop file was kept
    EXPECT_EQ(call.IsPcPlayEnd(), 1);
    EXPECT_LT(call.TxtSpeak("ni hao", 0, 0, 1), 0);
}

TEST_F(KvCallPlay, PcPlayOpensAtPlayVolumeAndReusesPlayer) {
    // Level 1 is the play volume: the first open asks for 70 on device -1.
    call.SetVolume(70, 1);
    EXPECT_EQ(call.PcPlay("a.wav", 1, 0, 0), 0);
    ASSERT_NE(devices.current, nullptr);
    EXPECT_TRUE(devices.current->loop);
    EXPECT_EQ(call.IsPcPlayEnd(), 0);
    // The second call reopens the same player instead of making a new one, and a non-looping play
    // turns loop off.
    EXPECT_EQ(call.PcPlay("b.wav", 0, 0, 0), 0);
    EXPECT_FALSE(devices.current->loop);
    ASSERT_EQ(devices.opens.size(), 2u);
    EXPECT_EQ(devices.opens[0].file, "a.wav");
    EXPECT_EQ(devices.opens[0].volume, 70);
    EXPECT_EQ(devices.opens[0].offset, 0);
    EXPECT_EQ(devices.deviceIds[0], -1);
    EXPECT_FALSE(devices.opens[0].reopen);
    EXPECT_EQ(devices.opens[1].file, "b.wav");
    EXPECT_TRUE(devices.opens[1].reopen);
}

TEST_F(KvCallPlay, PlayerThatCannotOpenIsDropped) {
    // Each failing status follows a good open, so there is a player for the failed reopen to
    // discard.
    for (int status : {-1, -2, -3}) {
        devices.nextStatus = 0;
        ASSERT_EQ(call.PcPlay("good.wav", 0, 0, 0), 0);
        devices.nextStatus = status;  // the reopen fails
        EXPECT_EQ(call.PcPlay("bad.wav", 0, 0, 0), -2) << status;
        EXPECT_EQ(devices.current, nullptr);
        EXPECT_EQ(call.IsPcPlayEnd(), 1);
        EXPECT_EQ(call.StartLoopPlay("bad.wav", 0), -2);
        EXPECT_EQ(devices.current, nullptr);
    }
}

TEST_F(KvCallPlay, WaitingPlayEndsWithThePlayer) {
    devices.playMs = 500;
    // No test code advances the clock here, so every tick that passes is the channel's own
    // sleeping while it waits.
    EXPECT_EQ(call.Play("a.wav", 0, 0), 0);
    uint32_t waited = clock.TickCount() - 0x1000;
    EXPECT_GE(waited, 500u);
    EXPECT_LE(waited, 550u);  // within one polling step of the end
}

TEST_F(KvCallPlay, KeyStopsWaitingPlay) {
    devices.playMs = 5000;
    // A key is already waiting: with break-on-key (last argument 1) the play stops its player once
    // and returns long before 5000 ms.
    call.keys = 1;
    EXPECT_EQ(call.PcPlay("a.wav", 0, 1, 1), 0);
    ASSERT_NE(devices.current, nullptr);
    EXPECT_EQ(devices.current->stops, 1);
    EXPECT_LT(clock.TickCount() - 0x1000, 1000u);

    // Without break-on-key a key does not stop it.
    uint32_t start = clock.TickCount();
    int stops = devices.current->stops;
    EXPECT_EQ(call.PcPlay("a.wav", 0, 1, 0), 0);
    EXPECT_EQ(devices.current->stops, stops);
    EXPECT_GE(clock.TickCount() - start, 5000u);
}

TEST_F(KvCallPlay, LoopPlayResumesWhereStopped) {
    EXPECT_EQ(call.ReLoopPlay(), -2);  // no loop file yet
    EXPECT_EQ(call.StartLoopPlay("loop.wav", 0), 0);
    EXPECT_FALSE(devices.current->loop);  // the key polls restart it, not the player
    EXPECT_EQ(call.ReLoopPlay(), -1);     // already playing

    // After 1000 ms of play, Stop frees the player and keeps an offset of 8 per elapsed ms: 1000 ×
    // 8 = 8000.
    clock.Advance(1000);
    call.Stop();
    EXPECT_EQ(devices.current, nullptr);
    EXPECT_EQ(call.loopOffset, 8000);

    // ReLoopPlay answers with the offset it resumes from and reopens the kept loop file there.
    EXPECT_EQ(call.ReLoopPlay(), 8000);
    ASSERT_NE(devices.current, nullptr);
    EXPECT_EQ(devices.opens.back().file, "loop.wav");
    EXPECT_EQ(devices.opens.back().offset, 8000);
    EXPECT_EQ(call.ReLoopPlay(), -1);

    // Offsets add up: 8000 + 250 × 8 = 10000.
    clock.Advance(250);
    call.Stop();
    EXPECT_EQ(call.loopOffset, 10000);

    devices.nextStatus = media::kWavePlayNoFile;  // the loop file went away
    // A failed loop reopen answers -3 and, like other failed opens, keeps no player.
    EXPECT_EQ(call.ReLoopPlay(), -3);
    EXPECT_EQ(devices.current, nullptr);
}

TEST_F(KvCallPlay, LoopOffsetAcrossTickWrap) {
    // The loop starts 0x100 ticks before the wrap; the unsigned difference 0x100 - 0xFFFFFF00 is
    // 0x200, so the offset is 0x200 × 8 = 4096.
    clock.SetTick(0xFFFFFF00u);
    ASSERT_EQ(call.StartLoopPlay("loop.wav", 0), 0);
    clock.Advance(0x200);  // the tick count wraps to 0x100
    call.Stop();
    EXPECT_EQ(call.loopOffset, 0x200 * 8);
}

TEST_F(KvCallPlay, KeyPollsRestartEndedLoop) {
    ASSERT_EQ(call.StartLoopPlay("loop.wav", 0), 0);
    EXPECT_EQ(call.KeysLen(), 0);
    EXPECT_EQ(devices.opens.size(), 1u);  // still playing: nothing to do
    clock.Advance(3000);
    devices.current->finished = true;
    // The player has ended, so this poll reopens the loop file from its start, resets the offset
    // and takes the current tick, 0x1000 + 3000, as the new loop start.
    call.KeysLen();
    ASSERT_EQ(devices.opens.size(), 2u);
    EXPECT_EQ(devices.opens[1].file, "loop.wav");
    EXPECT_EQ(devices.opens[1].offset, 0);
    EXPECT_EQ(call.loopStart, 0x1000u + 3000);
    EXPECT_EQ(call.loopOffset, 0);
}

TEST_F(KvCallPlay, TxtSpeakWaitsForTheEngine) {
    devices.speaking = false;
    // The second argument 1 marks the text as a file name, recorded with a "file:" prefix; though
    // the engine already reports it is not speaking, the call still waits at least 1800 ticks.
    EXPECT_EQ(call.TxtSpeak("text.xml", 1, 1, 1), 0);
    ASSERT_EQ(devices.spoken.size(), 1u);
    EXPECT_EQ(devices.spoken[0], "file:text.xml");
    EXPECT_GE(clock.TickCount(), 0x1000u + 1800);  // the engine's lead time

    devices.speakResult = -5;  // not started: the result, at once
    uint32_t before = clock.TickCount();
    EXPECT_EQ(call.TxtSpeak("ni hao", 0, 0, 1), -5);
    EXPECT_EQ(clock.TickCount(), before);
}

// Blocking waits on the real clock, ended from another thread.
class KvCallBlocking : public ::testing::Test {
  protected:
    // The devices get no clock, so players never end by themselves and the stop step must end each
    // wait.
    void SetUp() override { call.SetSoundDevices(devices); }

    // Runs op on a thread; checks it still waits after 150 ms, then runs stop and checks
    // it returned (with 0) within one second.
    template <typename Op, typename StopFn>
    void ExpectEndedBy(Op op, StopFn stop) {
        std::atomic<bool> done{false};
        int result = -99;
        // result is written before done and read only after join, so the two threads never use it
        // at once.
        std::thread waiter([&] {
            result = op();
            done = true;
        });
        platform::SleepMs(150);
        EXPECT_FALSE(done.load()) << "returned without waiting";
        stop();
        uint32_t start = platform::TickCount();
        while (!done.load() && platform::TickCount() - start < 1000)
            platform::SleepMs(5);
        EXPECT_TRUE(done.load()) << "still waiting 1 s later";
        // Without this, an op that ignored stop would block join forever.
        call.SetAbort(true);  // so that a failing case still ends
        waiter.join();
        EXPECT_EQ(result, 0);
    }

    FakeDevices devices;  // players never finish, speech never ends
    TestCall call;
};

TEST_F(KvCallBlocking, AbortEndsWaitingPlay) {
    ExpectEndedBy([&] { return call.PcPlay("a.wav", 0, 1, 0); }, [&] { call.SetAbort(true); });
}

TEST_F(KvCallBlocking, AbortEndsSpeechLeadTime) {
    ExpectEndedBy([&] { return call.TxtSpeak("ni hao", 0, 0, 1); }, [&] { call.SetAbort(true); });
}

TEST_F(KvCallBlocking, HangupEndsWaitingPlay) {
    // The call is connected first so that moving it to released is a hang-up during the wait.
    call.SetState(telephony::kCallConnected);
    ExpectEndedBy([&] { return call.Play("a.wav", 0, 0); },
                  [&] { call.SetState(telephony::kCallReleased); });
}

}  // namespace
