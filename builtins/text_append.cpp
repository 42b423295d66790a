// Shared append files and the built-ins TextFileAppend( and TextFileClose(.
#include "builtins/text_append.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "builtins/builtin_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/write_failures.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/native_path.h"
#include "platform/whole_write.h"

namespace builtins {

// Runs when the last shared reference goes, whether that is held by the table or by a writer.
TTxtRec::~TTxtRec() {
    if (fd_ >= 0) ::close(fd_);
}

// The time is noted before the write, so a failed write still counts as activity for the idle
// sweep.
int TTxtRec::Write(std::string_view bytes, int64_t now) {
    std::lock_guard<std::mutex> hold(lock_);
    lastWrite_ = now;
    return platform::AppendWhole(fd_, bytes);
}

int64_t TTxtRec::LastWrite() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lastWrite_;
}

TTxtAppend& TTxtAppend::Instance() {
    static TTxtAppend table;
    return table;
}

std::string TTxtAppend::Compose(std::string_view text, int style, int lineNo) {
    std::string out;
    if (style >= 2) {
        const platform::LocalTime t = platform::LocalTimeNow();
        char prefix[96];
        if (style == 2) {
            std::snprintf(prefix, sizeof prefix, "%d-%02d-%02d %02d:%02d:%02d.%03d : ", t.year,
                          t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
        } else {
            std::snprintf(prefix, sizeof prefix, "%d-%02d-%02d %02d:%02d:%02d.%03d [%d]: ",
                          t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                          lineNo);
        }
        out = prefix;
    }
    out.append(text);
    if (style != 0) out.push_back('\n');
    return out;
}

int TTxtAppend::Append(std::string_view path, std::string_view text, int style, int lineNo) {
    const std::string line = Compose(text, style, lineNo);
    const int64_t now = platform::ProcessClock().Now();
    std::shared_ptr<TTxtRec> rec;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = files_.find(path);
        if (found != files_.end()) {
            rec = found->second;
        } else {
            const int fd = ::open(platform::NativePath(path).c_str(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            // A failed open returns at once: nothing is added and no sweep runs.
            if (fd < 0) return -1;
            rec = std::make_shared<TTxtRec>(fd);
            files_.emplace(std::string(path), rec);
        }
    }
    const int error = rec->Write(line, now);
    engine::NoteFileWrite(path, error);
    // The sweep runs after the write under the table lock. The file just written has LastWrite
    // equal to now and survives, while one silent for exactly kIdleSeconds (601) is dropped.
    std::lock_guard<std::mutex> hold(lock_);
    SweepLocked(now);
    return error == 0 ? 0 : -2;
}

void TTxtAppend::SweepLocked(int64_t now) {
    for (auto it = files_.begin(); it != files_.end();) {
        // Erasing only drops the table's reference; a writer still holding the record keeps it
        // open until its write ends.
        if (now - it->second->LastWrite() >= kIdleSeconds) {
            it = files_.erase(it);
        } else {
            ++it;
        }
    }
}

int TTxtAppend::Close(std::string_view path) {
    // Declared before the lock guard, so it is destroyed after it and the descriptor is closed
    // only once the table's lock is released.
    std::shared_ptr<TTxtRec> rec;  // closed after the table's lock is let go
    std::lock_guard<std::mutex> hold(lock_);
    auto found = files_.find(path);
    if (found == files_.end()) return -1;
    rec = std::move(found->second);
    files_.erase(found);
    return 0;
}

void TTxtAppend::CloseAll() {
    std::lock_guard<std::mutex> hold(lock_);
    files_.clear();
}

size_t TTxtAppend::OpenCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return files_.size();
}

namespace {

// TextFileAppend(path, value, style)
class TagTextFileAppend : public BuiltinOper {
  public:
    TagTextFileAppend(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}
    int Run() override {
        // Without an instance the line number written by style 3 is 0.
        const int lineNo = instance_ != nullptr ? instance_->LineInstance().LineNo() : 0;
        return TTxtAppend::Instance().Append(TextOf(Arg(0)), TextOf(Arg(1)), Arg(2).ToInt(),
                                             lineNo);
    }

  private:
    engine::TagTelBasic* instance_;
};

// TextFileClose(path)
class TagTextFileClose : public BuiltinOper {
  public:
    TagTextFileClose(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    // Returns -1 when no file is open under exactly this path text.
    int Run() override { return TTxtAppend::Instance().Close(TextOf(Arg(0))); }
};

const engine::BuiltinEntry kEntries[] = {
    {"TextFileAppend(", &engine::MakeBuiltin<TagTextFileAppend>},
    {"TextFileClose(", &engine::MakeBuiltin<TagTextFileClose>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
