// A virtual line's sound card: recording, and the audio of a link between the sound card
// and the external media channel, against devices and a media channel of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/run_cfg.h"
#include "app/write_log.h"
#include "media/sound_devices.h"
#include "monitor/display.h"
#include "platform/clock.h"
#include "telephony/vir_call.h"
#include "tests/app/temp_dir.h"

namespace {

using telephony::TagVirCall;

// Stands in for an opened wave stream. It keeps every buffer handed to Queue, in order, and counts
// Start, Reset and Close calls, so a test can check which blocks were queued again and whether the
// device was closed. Every operation returns 0.
class FakeStream : public media::WaveStream {
  public:
    struct Queued {
        int index;
        // This is the pointer as it was passed in. Tests write through it to fake recorded input
        // and read it to check what was queued for playback.
        uint8_t* data;
        size_t size;
    };
    explicit FakeStream(int handle) : handle_(handle) {}
    int Handle() const override { return handle_; }
    int Queue(int index, uint8_t* data, size_t size) override {
        queued.push_back({index, data, size});
        return 0;
    }
    int Start() override {
        ++starts;
        return 0;
    }
    int Reset() override {
        ++resets;
        return 0;
    }
    int Close() override {
        ++closes;
        return 0;
    }
    std::vector<Queued> queued;
    int starts = 0;
    int resets = 0;
    int closes = 0;

  private:
    int handle_;
};

// Status and Start return the fixed values given to the constructor, and IsDone turns true only
// after Stop.
class FakeRecorder : public media::TagWaveRecord {
  public:
    FakeRecorder(int status, int startResult) : status_(status), startResult_(startResult) {}
    int Status() const override { return status_; }
    int Start() override { return startResult_; }
    bool IsDone() const override { return stopped; }
    void Stop() override { stopped = true; }
    void Close() override {}
    bool stopped = false;

  private:
    int status_;
    int startResult_;
};

// NewWavePlay and NewTTS return null. NewWaveRecord logs each requested file name and returns a
// FakeRecorder unless hasRecorder is false. Wave in and wave out both go through Open, with
// handles 101 and 202.
class FakeDevices : public media::SoundDevices {
  public:
    std::unique_ptr<media::TagWavePlay> NewWavePlay(const char*, int, int, int) override {
        return nullptr;
    }
    std::unique_ptr<media::TagTTS> NewTTS() override { return nullptr; }
    std::unique_ptr<media::TagWaveRecord> NewWaveRecord(const char* file, int) override {
        files.push_back(file);
        // With no recorder, RecordsSilenceWithoutADevice expects the call to write the file
        // itself.
        if (!hasRecorder) return nullptr;
        return std::make_unique<FakeRecorder>(recorderStatus, startResult);
    }
    std::unique_ptr<media::WaveStream> OpenWaveIn(int, const media::WaveFormat& format,
                                                  media::WaveNotify& notify, int* error) override {
        return Open(format, notify, error, 101, &in, &inNotify);
    }
    std::unique_ptr<media::WaveStream> OpenWaveOut(int, const media::WaveFormat& format,
                                                   media::WaveNotify& notify, int* error) override {
        return Open(format, notify, error, 202, &out, &outNotify);
    }

    bool hasRecorder = true;
    int recorderStatus = 0;
    int startResult = 0;
    std::vector<std::string> files;
    bool outputFails = false;
    // These pointers point into streams returned to the call as unique_ptr, so the call owns those
    // streams. The pointers stay usable only while the call keeps the streams open.
    FakeStream* in = nullptr;
    FakeStream* out = nullptr;
    media::WaveNotify* inNotify = nullptr;
    media::WaveNotify* outNotify = nullptr;
    // This is the format tag of the last successful open; the link test expects 6.
    int lastFormatTag = 0;

  private:
    // Handle 202 marks the output side. When outputFails is set, Open reports error 4 and returns
    // null before touching any pointer, so in and inNotify still hold the earlier input. Otherwise
    // it records the stream and notify, and calls OnOpen before returning, so the open notice
    // arrives while the call is still inside its own open.
    std::unique_ptr<media::WaveStream> Open(const media::WaveFormat& format,
                                            media::WaveNotify& notify, int* error, int handle,
                                            FakeStream** stream, media::WaveNotify** target) {
        if (handle == 202 && outputFails) {
            *error = 4;
            return nullptr;
        }
        lastFormatTag = format.formatTag;
        auto s = std::make_unique<FakeStream>(handle);
        *stream = s.get();
        *target = &notify;
        notify.OnOpen(handle);
        return s;
    }
};

// A media channel that hands out frames of a chosen length and keeps what is written.
class FakeMedia : public telephony::ExternalMediaChannels {
  public:
    // Every created channel gets id 7, and creation succeeds.
    int Create(int& id) override {
        id = 7;
        return 0;
    }
    int Start(int id, int payload) override {
        started = {id, payload};
        return 0;
    }
    // Bytes are appended, so all written frames can be compared as one concatenated run.
    void Write(int, const uint8_t* data, int length) override {
        written.insert(written.end(), data, data + length);
    }
    // Length is cut down to readLength if that is smaller, then that many bytes are filled with
    // 0x11. A readLength of 0 returns an empty frame.
    int Read(int, uint8_t* data, int& length) override {
        length = std::min(length, readLength);
        std::fill(data, data + length, 0x11);
        return 0;
    }
    void Stop(int id) override { stopped.push_back(id); }
    void Destroy(int id) override { destroyed.push_back(id); }

    int readLength = 0;
    std::pair<int, int> started{0, 0};
    std::vector<uint8_t> written;
    std::vector<int> stopped;
    std::vector<int> destroyed;
};

class VirMedia : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Tests read the log back, so it is opened before any call is made.
        app::CreateLogFp("msg_log.txt", 2100000, true, true);
        call.SetClock(clock);
        call.SetSoundDevices(devices);
        // A two-line monitor is installed here, and TearDown clears it before the table it points
        // to is destroyed.
        monitor::SetMonitor(&monitorTable);
    }
    void TearDown() override {
        monitor::SetMonitor(nullptr);
        app::DeleteLogFp();
        TempDirTest::TearDown();
    }
    // The log file is closed and then read whole. Use this only after the call's work in the test
    // is done.
    std::string Log() {
        app::DeleteLogFp();
        return ReadAll("msg_log.txt");
    }
    static bool AllBytes(const uint8_t* data, size_t size, uint8_t value) {
        return std::all_of(data, data + size, [value](uint8_t b) { return b == value; });
    }

    base::TagRunCfg cfg;
    monitor::TagMonitor monitorTable{2, cfg};
    // A tick count still at 0 after a call shows that the call never waited.
    platform::ManualClock clock{0, 1'700'000'000};
    FakeDevices devices;
    // Its log lines carry lcnt=1.
    TagVirCall call{nullptr, 1, "v"};
};

// Each device failure gives its own result. A recorder with status -1 gives -2, and a start result
// of -3 is passed back as -3. Neither case waits on the clock.
TEST_F(VirMedia, RecordFailsWhenTheDeviceFails) {
    devices.recorderStatus = -1;  // file cannot be created
    EXPECT_EQ(call.Record("a.wav", 5, 1), -2);
    devices.recorderStatus = 0;
    devices.startResult = -3;  // input cannot be opened
    EXPECT_EQ(call.Record("a.wav", 5, 1), -3);
    EXPECT_EQ(clock.TickCount(), 0u);
}

// Without a recorder the line records silence for as long as it records, in the format
// the sound-card recorder writes (16-bit linear, 8 kHz).
TEST_F(VirMedia, RecordsSilenceWithoutADevice) {
    devices.hasRecorder = false;
    // With no recorder, a 2-second record still advances the clock by at least 2000 ticks and
    // writes a file.
    EXPECT_EQ(call.Record("a.wav", 2, 1), 0);
    EXPECT_GE(clock.TickCount(), 2000u);
    const std::string file = ReadAll("a.wav");
    // At 8 kHz, 16-bit mono, 2 seconds is 2 × 8000 × 2 = 32000 data bytes after the 44-byte
    // header.
    ASSERT_GE(file.size(), 44u + 32000u);
    // Bytes 20–21 of a WAV header hold the format tag, and 1 means linear PCM.
    EXPECT_EQ(file.substr(20, 2), std::string("\x01\x00", 2));  // linear PCM
    EXPECT_TRUE(AllBytes(reinterpret_cast<const uint8_t*>(file.data()) + 44, file.size() - 44, 0));
    // A file in a missing directory cannot be created, which gives -2, the same as a failing
    // recorder.
    EXPECT_EQ(call.Record("no/such/dir/a.wav", 2, 1), -2);
}

TEST_F(VirMedia, RecordEndsOnTimeOutOrKey) {
    // With no key pressed, a 2-second record runs past 2000 ticks and ends within 30 more.
    EXPECT_EQ(call.Record("a.wav", 2, 1), 0);
    EXPECT_GT(clock.TickCount(), 2000u);
    EXPECT_LE(clock.TickCount(), 2000u + 30u);

    // A key already waiting ends the record at once: the clock does not move and keyPos is reset
    // to 0.
    call.AppendKeys("5");
    call.keyPos = 3;
    uint32_t before = clock.TickCount();
    EXPECT_EQ(call.Record("b.wav", 0, 1), 0);
    EXPECT_EQ(clock.TickCount(), before);
    EXPECT_EQ(call.keyPos, 0);
    // Both records reached the recorder factory, including the one a key ended.
    EXPECT_EQ(devices.files, (std::vector<std::string>{"a.wav", "b.wav"}));

    std::string log = Log();
    EXPECT_NE(log.find(" [lcnt=1, Rec timeout...]\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" [lcnt=1, Press key...]\n"), std::string::npos) << log;
}

TEST_F(VirMedia, RecordStopsWhenAborted) {
    // With the abort flag set, recording returns 0 at once, and the clock stays at 0.
    call.SetAbort(true);
    EXPECT_EQ(call.Record("a.wav", 0, 0), 0);
    EXPECT_EQ(clock.TickCount(), 0u);
}

TEST_F(VirMedia, LinkAudioFlowsBetweenSoundCardAndMediaChannel) {
    FakeMedia media;
    call.SetMediaChannels(media);
    // StartRtp creates channel 7, starts it with payload 8, and opens wave in and wave out with
    // format tag 6.
    ASSERT_EQ(call.StartRtp(), 0);
    EXPECT_TRUE(call.IsMediaRunning());
    EXPECT_EQ(call.mediaChannel, 7);
    EXPECT_EQ(media.started, (std::pair<int, int>{7, 8}));
    EXPECT_EQ(devices.lastFormatTag, 6);
    ASSERT_NE(devices.in, nullptr);
    ASSERT_NE(devices.out, nullptr);
    FakeStream& in = *devices.in;
    FakeStream& out = *devices.out;
    // The input is started once. Each side queues blocks 0–3 of 320 bytes, and output blocks begin
    // filled with 0xD5, which the test treats as silence.
    EXPECT_EQ(in.starts, 1);
    ASSERT_EQ(in.queued.size(), 4u);
    ASSERT_EQ(out.queued.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(in.queued[i].index, i);
        EXPECT_EQ(in.queued[i].size, 320u);
        EXPECT_EQ(out.queued[i].index, i);
        EXPECT_TRUE(AllBytes(out.queued[i].data, 320, 0xD5));
    }

    // A recorded block goes to the media channel and back to the device.
    std::fill(in.queued[2].data, in.queued[2].data + 160, 0x42);
    // Block 2 arrives with 160 bytes recorded. Exactly those bytes are written to the channel, and
    // block 2 is queued again.
    devices.inNotify->OnBlock(in, 2, 160);
    EXPECT_EQ(media.written, std::vector<uint8_t>(160, 0x42));
    EXPECT_EQ(in.queued.back().index, 2);
    // A zero-length block is not queued again, so the input queue grows only from 4 to 5.
    devices.inNotify->OnBlock(in, 1, 0);  // nothing recorded: not queued again
    EXPECT_EQ(in.queued.size(), 5u);

    // A played block is refilled: a short frame from the media channel plays as silence.
    media.readLength = 100;
    // A 100-byte read is shorter than the 320-byte block, so block 1 is queued as 0xD5 silence
    // rather than as a partial frame.
    devices.outNotify->OnBlock(out, 1, 0);
    ASSERT_EQ(out.queued.size(), 5u);
    EXPECT_EQ(out.queued.back().index, 1);
    EXPECT_TRUE(AllBytes(out.queued.back().data, 320, 0xD5));
    media.readLength = 320;
    // A full 320-byte read fills block 3 with the channel's 0x11 bytes.
    devices.outNotify->OnBlock(out, 3, 0);
    EXPECT_TRUE(AllBytes(out.queued.back().data, 320, 0x11));
    // Indices outside 0–3 are ignored, so the output queue stays at 6.
    for (int bad : {-1, 4})
        devices.outNotify->OnBlock(out, bad, 0);
    EXPECT_EQ(out.queued.size(), 6u);

    // EndRtp closes both devices, stops and then destroys channel 7 once each, and sets
    // mediaChannel back to 0.
    EXPECT_EQ(call.EndRtp(), 0);
    EXPECT_FALSE(call.IsMediaRunning());
    EXPECT_FALSE(call.HasCaptureDevice());
    EXPECT_FALSE(call.HasPlaybackDevice());
    EXPECT_EQ(call.mediaChannel, 0);
    EXPECT_EQ(media.stopped, std::vector<int>{7});
    EXPECT_EQ(media.destroyed, std::vector<int>{7});

    std::string log = Log();
    for (const char* line : {
             " [in WIM_OPEN: 101]\n",
             " [MM_WOM_OPEN]\n",
             " [waveInStart: hwi=101, ret=0]\n",
             " [lcnt=1, wave in=101, out=202]\n",
             " [lcnt=1, waveInClose(101)=0]\n",
             " [lcnt=1, waveOutClose(202)=0]\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
}

TEST_F(VirMedia, OutputFailureLeavesTheInputOpenUntilTheChannelGoes) {
    // The output open will fail with error 4 after the input has already opened.
    devices.outputFails = true;
    {
        TagVirCall other(nullptr, 0, "w");
        other.SetClock(clock);
        other.SetSoundDevices(devices);
        // A failed output gives -2, with no media running, while the input stays open.
        EXPECT_EQ(other.StartRtp(), -2);
        EXPECT_FALSE(other.IsMediaRunning());
        EXPECT_TRUE(other.HasCaptureDevice());
        // With nothing linked, UnlinkAll returns 0 and does not close stream 101.
        EXPECT_EQ(other.UnlinkAll(), 0);  // nothing linked: the sound card stays as it is
        EXPECT_TRUE(other.HasCaptureDevice());
        EXPECT_EQ(devices.in->closes, 0);
    }
    // Destroying the channel closed the input its notices would reach it through.
    std::string log = Log();
    EXPECT_NE(log.find(" [lcnt=0, waveOutOpen Err. [4]]\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" [lcnt=0, waveInClose(101)=0]\n"), std::string::npos) << log;
}

}  // namespace
