// A running system with SIP lines in a temporary directory, called by real SIPp: the
// system is the windrelle binary on a free SIP port of loopback; each SIPp run is started
// with its own free ports and its messages traced into the directory.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "media/g711.h"
#include "platform/clock.h"
#include "telephony/sip/dtmf_detector.h"
#include "telephony/sip/rtp_packet.h"
#include "tests/app/temp_dir.h"
#include "tests/platform/instance_env.h"

extern char** environ;

namespace sip_test {

constexpr uint32_t kWaitMs = 60000;  // sanitizer builds on a busy machine

// A UDP socket on loopback: port 0 gives a free port.
inline int BindLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

inline int PortOf(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// A free even port p such that p .. p + span - 1 were free too when probed. The ports are
// drawn from 20000-32767, below the kernel's ephemeral range, so that a port handed to a
// system that binds it seconds later is not meanwhile given to a socket bound to port 0.
inline int FreePorts(int span) {
    static std::mt19937 random(static_cast<uint32_t>(::getpid()) * 7919u + platform::TickCount());
    for (int attempt = 0; attempt < 500; ++attempt) {
        int p = 20000 + static_cast<int>(random() % 12000);
        p &= ~1;
        if (p + span > 32768) continue;
        std::vector<int> held;
        bool ok = true;
        for (int i = 0; i < span && ok; ++i) {
            int h = BindLoopback(p + i);
            ok = h >= 0;
            if (ok) held.push_back(h);
        }
        for (int h : held) ::close(h);
        if (ok) return p;
    }
    return -1;
}

// Receives the RTP sent to its port and keeps the payloads of one payload type in order.
class RtpCapture {
  public:
    RtpCapture() : fd_(BindLoopback(0)) {
        timeval tv{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this] {
            uint8_t packet[2048];
            while (!stop_.load()) {
                ssize_t n = ::recv(fd_, packet, sizeof packet, 0);
                if (n < 12) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                sizes_.push_back(static_cast<int>(n) - 12);
                types_.push_back(packet[1] & 0x7F);
                payload_.append(reinterpret_cast<char*>(packet) + 12, static_cast<size_t>(n) - 12);
            }
        });
    }
    ~RtpCapture() {
        stop_.store(true);
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return PortOf(fd_); }

    // Sends keys as tones in A-law audio (100 ms each, 60 ms of silence after) to port,
    // paced as a phone sends them.
    void SendTones(int port, const std::string& keys) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        uint8_t packet[12 + 160];
        uint16_t seq = 0;
        for (char key : keys) {
            for (int f = 0; f < 8; ++f) {
                int16_t tone[160];
                if (f >= 5 || !telephony::sip::DtmfTone(key, static_cast<size_t>(f) * 160, tone, 160)) std::fill(tone, tone + 160, int16_t{0});
                telephony::sip::WriteRtpHeader(packet, 8, false, seq, seq * 160u, 77);
                ++seq;
                for (int i = 0; i < 160; ++i) packet[12 + i] = media::CompressALaw(tone[i]);
                ::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                platform::SleepMs(20);
            }
        }
    }
    std::string Payload() {
        std::lock_guard<std::mutex> lock(mutex_);
        return payload_;
    }
    std::vector<int> Sizes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sizes_;
    }
    std::vector<int> Types() {
        std::lock_guard<std::mutex> lock(mutex_);
        return types_;
    }

  private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string payload_;
    std::vector<int> sizes_;
    std::vector<int> types_;
    std::thread thread_;
};

class SipSystem : public TempDirTest {
  protected:
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 300 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) platform::SleepMs(50);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (HasFailure()) {
            std::printf("stderr:\n%s\nmsg_log.txt:\n%s\n_stdout0.txt:\n%s\nsipp:\n%s\n", ReadAll("err.txt").c_str(),
                        RunLog().c_str(), ReadAll("_stdout0.txt").c_str(), ReadAll("sipp.txt").c_str());
        }
        TempDirTest::TearDown();
    }

    // Starts the system with lines SIP lines running script on line 0 (all lines when
    // onAll), extra run keys and an RTP range of rtpPorts ports.
    void Start(int lines, const std::string& script, const std::string& extraKeys = "", int rtpPorts = 40,
               bool onAll = false) {
        sipPort_ = FreePorts(1);
        int rtp = FreePorts(rtpPorts);
        ASSERT_GT(sipPort_, 0);
        ASSERT_GT(rtp, 0);
        WriteAll("RoRurRun.cfg", "VIR_LINES_NUM = 1\nLANGUAGE_TYPE = ENGLISH\nIS_WRITE_LOG = 2\nSIP_LINES_NUM = " +
                                     std::to_string(lines) + "\nSIP_PORT = " + std::to_string(sipPort_) +
                                     "\nRTP_PORT_MIN = " + std::to_string(rtp) + "\nRTP_PORT_MAX = " +
                                     std::to_string(rtp + rtpPorts - 1) + "\n" + extraKeys +
                                     (onAll && lines > 1 ? "0-" + std::to_string(lines - 1) : std::string("0")) +
                                     " = line.kvs\n" + std::to_string(lines) + " = idle.kvs\n");
        WriteAll("line.kvs", script);
        WriteAll("idle.kvs", "Sleep(600)\n");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(WINDRELLE_BINARY), nullptr};
        int rc = posix_spawn(&pid_, WINDRELLE_BINARY, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
    }

    // The run log ("msg_log<date>.txt").
    static std::string RunLog() {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator("."))
            if (entry.path().filename().string().rfind("msg_log", 0) == 0) all += ReadAll(entry.path().string());
        return all;
    }

    bool WaitForText(const std::string& file, const std::string& text, int count = 1) {
        const uint32_t start = platform::TickCount();
        while (platform::TickCount() - start < kWaitMs) {
            if (CountOf(ReadAll(file), text) >= count) return true;
            platform::SleepMs(50);
        }
        return false;
    }

    // Runs SIPp with the scenario against the system; its exit status (0: every call
    // went as the scenario says). args are more SIPp options.
    int Sipp(const std::string& scenario, const std::string& service, const std::string& args) {
        return SippWith(ScenarioPath(scenario), service, args);
    }

    static std::string ScenarioPath(const std::string& scenario) {
        return std::string(WINDRELLE_SOURCE_DIR) + "/tests/telephony/sip/scenarios/" + scenario;
    }

    // The scenario with each "[name]" of values replaced, written to the directory.
    std::string Instantiate(const std::string& scenario, const std::vector<std::pair<std::string, std::string>>& values) {
        std::string text = ReadAll(ScenarioPath(scenario));
        for (const auto& [name, value] : values)
            for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
                text.replace(at, name.size(), value);
        std::string path = std::filesystem::current_path().string() + "/" + scenario;
        WriteAll(path, text);
        return path;
    }

    int SippWith(const std::string& scenarioPath, const std::string& service, const std::string& args) {
        int media = FreePorts(4);
        int control = FreePorts(1);
        std::string cmd = "timeout -s KILL 200 sipp -sf '" + scenarioPath + "' 127.0.0.1:" + std::to_string(sipPort_) +
                          " -i 127.0.0.1 -mi 127.0.0.1 -mp " + std::to_string(media) + " -cp " +
                          std::to_string(control) + " -s " + service +
                          " -timeout 120s -timeout_error -trace_err -nostdin " + args + " </dev/null >>sipp.txt 2>&1";
        int raw = std::system(cmd.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    // Starts SIPp in the background as a called party (or a registrar) on port with the
    // scenario at scenarioPath; WaitSipp gives its exit status.
    pid_t StartSippServer(const std::string& scenarioPath, int port, const std::string& log) {
        std::string media = std::to_string(FreePorts(4));
        std::string control = std::to_string(FreePorts(1));
        std::string portText = std::to_string(port);
        std::vector<std::string> args = {"timeout", "-s", "KILL", "120", "sipp", "-sf", scenarioPath, "-p", portText,
                                         "-i", "127.0.0.1", "-mi", "127.0.0.1", "-mp", media, "-cp", control, "-m", "1",
                                         "-timeout", "100s", "-timeout_error", "-trace_err", "-nostdin"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        int rc = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    static int WaitSipp(pid_t pid) {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ScopedInstanceSuffix instance_;
    pid_t pid_ = -1;
    int sipPort_ = 0;
};

}  // namespace sip_test
