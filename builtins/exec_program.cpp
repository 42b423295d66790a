// Exec(: programs started without a shell, their waits and their reaping.
#include "builtins/exec_program.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "builtins/builtin_oper.h"
#include "builtins/command_line.h"
#include "engine/line_channel.h"
#include "engine/map_registry.h"
#include "engine/tag_tel_basic.h"
#include "platform/clock.h"
#include "platform/native_path.h"

extern char** environ;

namespace builtins {
namespace {

constexpr uint32_t kPollMs = 10;

// Collects the exit status of children that scripts left running. Its thread
// runs while there are children to watch and is joined before the process's
// static objects go.
class ChildReaper {
  public:
    static ChildReaper& Instance() {
        static ChildReaper reaper;
        return reaper;
    }
    ~ChildReaper() {
        std::unique_lock<std::mutex> hold(lock_);
        stop_ = true;
        wake_.notify_all();
        hold.unlock();
        if (thread_.joinable()) thread_.join();
    }
    void Add(pid_t pid) {
        std::lock_guard<std::mutex> hold(lock_);
        pids_.push_back(pid);
        if (running_) return;
        // A thread that found its list empty has left its loop and needs the
        // lock no more, so it can be joined here.
        if (thread_.joinable()) thread_.join();
        running_ = true;
        thread_ = std::thread([this] { Loop(); });
    }

  private:
    void Loop() {
        std::unique_lock<std::mutex> hold(lock_);
        while (!stop_) {
            for (size_t i = 0; i < pids_.size();) {
                const pid_t done = ::waitpid(pids_[i], nullptr, WNOHANG);
                if (done == pids_[i] || (done < 0 && errno == ECHILD)) {
                    pids_[i] = pids_.back();
                    pids_.pop_back();
                } else {
                    ++i;
                }
            }
            if (pids_.empty()) break;
            wake_.wait_for(hold, std::chrono::milliseconds(100));
        }
        running_ = false;
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<pid_t> pids_;
    std::thread thread_;
    bool running_ = false;
    bool stop_ = false;
};

bool EndsWithExe(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".exe";
}

int Spawn(const std::string& program, std::vector<std::string>& args, pid_t& pid) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (size_t i = 1; i < args.size(); ++i)
        argv.push_back(args[i].data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the standard streams: a helper program must not keep the server's
    // sockets, files or pipes open after it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    const bool search = program.find('/') == std::string::npos;
    const int rc = search ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(),
                                           environ)
                          : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(),
                                          environ);
    // The actions and attributes are only read by the spawn call, so both are released before the
    // error number goes back to StartProgram.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

}  // namespace

pid_t StartProgram(std::string_view commandLine) {
    return StartProgram(SplitCommandLine(commandLine));
}

pid_t StartProgram(std::vector<std::string> args) {
    if (args.empty() || args[0].empty()) return -1;
    for (const std::string& arg : args) {
        if (arg.find('\0') != std::string::npos) return -1;
    }
    std::string program = platform::NativePath(args[0]);
    pid_t pid = -1;
    int rc = Spawn(program, args, pid);
    if (rc == ENOENT && EndsWithExe(program)) {
        // "tool.exe" of a Windows script finds the program "tool".
        program = platform::NativePath(args[0].substr(0, args[0].size() - 4));
        rc = Spawn(program, args, pid);
    }
    return rc == 0 ? pid : -1;
}

WaitEnd WaitProgram(pid_t pid, int64_t waitMs, const std::function<bool()>& stop, int& exitCode) {
    const uint32_t start = platform::TickCount();
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status)
                                         : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
            return WaitEnd::kExited;
        }
        if (done < 0 && errno != EINTR) {
            exitCode = -1;
            return WaitEnd::kExited;
        }
        if (static_cast<int64_t>(platform::TickCount() - start) >= waitMs) return WaitEnd::kTimedOut;
        if (stop && stop()) return WaitEnd::kInterrupted;
        platform::SleepMs(kPollMs);
    }
}

void TerminateProgram(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void ReapLater(pid_t pid) {
    ChildReaper::Instance().Add(pid);
}

namespace {

// Waits for a started child as Exec( asks: the result of Exec(.
int WaitForStarted(pid_t pid, int waitSeconds, int& code, const std::function<bool()>& stop) {
    if (waitSeconds <= 0) {
        ReapLater(pid);
        return 2;
    }
    int exitCode = 0;
    if (WaitProgram(pid, int64_t{waitSeconds} * 1000, stop, exitCode) == WaitEnd::kExited) {
        code = exitCode;
        return 0;
    }
    // Waited out, or the line is quitting: the code on entry says whether the
    // script wants the program ended or left running.
    if (code != 0) {
        TerminateProgram(pid);
        return 1;
    }
    ReapLater(pid);
    return 2;
}

}  // namespace

int ExecCommand(std::string_view commandLine, int waitSeconds, int& code,
                const std::function<bool()>& stop) {
    return ExecArguments(SplitCommandLine(commandLine), waitSeconds, code, stop);
}

int ExecArguments(std::vector<std::string> args, int waitSeconds, int& code,
                  const std::function<bool()>& stop) {
    const pid_t pid = StartProgram(std::move(args));
    if (pid < 0) return -1;
    return WaitForStarted(pid, waitSeconds, code, stop);
}

namespace {

// The values of a map in its order (integer keys ascending): the program and
// its arguments, one value each.
std::vector<std::string> ArgumentsOfMap(const engine::TagVar& map) {
    std::vector<std::string> args;
    engine::TagMapObject& maps = engine::TagMapObject::Instance();
    const int count = maps.Size(map.MapHandle());
    for (int i = 0; i < count; ++i) {
        engine::TagVar key, value;
        if (maps.EntryAt(map.MapHandle(), i, key, value) != i) break;
        args.push_back(TextOf(value));
        value.SetNull();
    }
    return args;
}

// Exec(command, wait, code)
class TagExec : public BuiltinOper {
  public:
    TagExec(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}
    int Run() override {
        int code = Arg(2).ToInt();
        std::vector<std::string> args = Arg(0).Type() == engine::kTypeMap
                                            ? ArgumentsOfMap(Arg(0))
                                            : SplitCommandLine(TextOf(Arg(0)));
        const int result = ExecArguments(std::move(args), Arg(1).ToInt(), code, [this] {
            if (instance_ == nullptr) return false;
            engine::TagTelBasic& line = instance_->LineInstance();
            const engine::LineChannel* channel = line.Channel();
            return line.QuitPending() || line.Flags().closing.Get() ||
                   (channel != nullptr && channel->IsAbort());
        });
        if (result == 0) Arg(2).SetInt(code);
        return result;
    }

  private:
    engine::TagTelBasic* instance_;
};

const engine::BuiltinEntry kEntries[] = {
    {"Exec(", &engine::MakeBuiltin<TagExec>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
