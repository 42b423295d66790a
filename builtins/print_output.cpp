// The print output of a line and the built-ins Print( and SetPrintTo(.
#include "builtins/print_output.h"

#include <memory>
#include <string>

#include "base/log.h"
#include "engine/call_ops.h"
#include "engine/line_extension.h"
#include "platform/native_path.h"

namespace builtins {
namespace {

const engine::BuiltinEntry kEntries[] = {
    {"Print(", engine::MakeBuiltin<TagPrint>},
    {"SetPrintTo(", engine::MakeBuiltin<TagSetPrintTo>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace

TStdOut::~TStdOut() {
    Close();
}

TStdOut& TStdOut::Of(engine::TagTelBasic& instance) {
    return engine::LineExtension<TStdOut>(instance);
}

bool TStdOut::OpenFile(const char* name) {
    file_ = std::fopen(platform::NativePath(name).c_str(), "wb");
    state_ = file_ != nullptr ? kFile : kClosed;
    return file_ != nullptr;
}

void TStdOut::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    state_ = kClosed;
}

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
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fflush(file_);
    } else {
        std::fprintf(standardOutput_, "%d : ", lineNo);
        std::fwrite(text.data(), 1, text.size(), standardOutput_);
        std::fputc('\n', standardOutput_);
        std::fflush(standardOutput_);
    }
    return 0;
}

TagPrint::TagPrint(engine::BuiltinArgs args, engine::TagTelBasic* instance)
    : value_(engine::ArgOrNull(args, 0)), instance_(instance) {}

int TagPrint::Run() {
    return TStdOut::Of(*instance_).Print(*value_, instance_->LineInstance().LineNo());
}

TagSetPrintTo::TagSetPrintTo(engine::BuiltinArgs args, engine::TagTelBasic* instance)
    : path_(engine::ArgOrNull(args, 0)), instance_(instance) {}

int TagSetPrintTo::Run() {
    TStdOut::Of(*instance_).SetTo(path_->ToText());
    return 0;
}

}  // namespace builtins
