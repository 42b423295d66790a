// The print output of a line and the built-ins Print( and SetPrintTo(.
#include "builtins/print_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/log.h"
#include "engine/call_ops.h"
#include "engine/line_extension.h"
#include "engine/write_failures.h"
#include "platform/native_path.h"
#include "platform/terminal_text.h"
#include "platform/whole_write.h"

namespace builtins {
namespace {

// Both built-ins are registered by name when kRegistrar is constructed at static initialisation.
const engine::BuiltinEntry kEntries[] = {
    {"Print(", engine::MakeBuiltin<TagPrint>},
    {"SetPrintTo(", engine::MakeBuiltin<TagSetPrintTo>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace

TStdOut::~TStdOut() {
    Close();
}

// Yields one TStdOut per line instance, so every call for the same instance reaches the same state
// and open file.
TStdOut& TStdOut::Of(engine::TagTelBasic& instance) {
    return engine::LineExtension<TStdOut>(instance);
}

// Opened write-only, created with mode 0666 before the umask, truncated, and closed in child
// processes on exec. The name is kept even when opening fails.
bool TStdOut::OpenFile(const char* name) {
    fd_ = ::open(platform::NativePath(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                 0666);
    fileName_ = name;
    state_ = fd_ >= 0 ? kFile : kClosed;
    return fd_ >= 0;
}

void TStdOut::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    state_ = kClosed;
}

// Any earlier file is closed first. A failed open leaves the output closed, so the next print
// falls back to "_stdout<line>.txt".
void TStdOut::SetTo(std::string_view path) {
    Close();
    if (path.empty()) {
        state_ = kStandardOutput;
    } else {
        OpenFile(std::string(path).c_str());
    }
}

int TStdOut::Print(const engine::TagVar& value, int lineNo) {
    if (state_ == kClosed) {
        char name[64];
        // Example: lineNo 7 gives "_stdout7.txt".
        std::snprintf(name, sizeof name, "_stdout%d.txt", lineNo);
        if (!OpenFile(name)) {
            base::WriteRunLogDetail("TStdOut::Print() Err: not open.");
            return -1;
        }
    }
    std::string text;
    if (value.Type() == engine::kTypeString) {
        const std::string_view bytes = value.Bytes();
        text.assign(bytes.data(), bytes.size());
    } else {
        value.AppendText(text, true);
    }
    if (state_ == kFile) {
        // The write goes at the current offset, and the offset moves past the text only when
        // WriteWholeAt reports success. After a failure the next print therefore starts where the
        // failed one did.
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        const int error = at < 0 ? errno : platform::WriteWholeAt(fd_, at, text);
        if (error == 0) ::lseek(fd_, at + static_cast<off_t>(text.size()), SEEK_SET);
        // Every file write is reported under the name the script gave, whether it succeeded or
        // not.
        engine::NoteFileWrite(fileName_, error);
        if (error != 0) return -2;
    } else {
        // Standard output gets the line-number prefix and a line end per print, and is flushed
        // each time.
        std::fprintf(standardOutput_, "%d : ", lineNo);
        platform::WriteToStream(standardOutput_, text);
        std::fputc('\n', standardOutput_);
        std::fflush(standardOutput_);
    }
    return 0;
}

TagPrint::TagPrint(engine::BuiltinArgs args, engine::TagTelBasic* instance)
    : value_(engine::ArgOrNull(args, 0)), instance_(instance) {}

int TagPrint::Run() {
    // instance_ must not be null here: it is dereferenced both for the output and for the line
    // number.
    return TStdOut::Of(*instance_).Print(*value_, instance_->LineInstance().LineNo());
}

TagSetPrintTo::TagSetPrintTo(engine::BuiltinArgs args, engine::TagTelBasic* instance)
    : path_(engine::ArgOrNull(args, 0)), instance_(instance) {}

int TagSetPrintTo::Run() {
    TStdOut::Of(*instance_).SetTo(path_->ToText());
    return 0;
}

}  // namespace builtins
