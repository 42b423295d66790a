// The line's file table and its open files.
#include "builtins/text_file_set.h"

#include <algorithm>
#include <cstring>

#include "engine/line_extension.h"
#include "platform/native_path.h"

namespace builtins {

bool TTextFileRead::ParseMode(std::string_view mode, std::ios_base::openmode& out) {
    std::ios_base::openmode m{};
    bool any = false;
    const bool append = mode.find('a') != std::string_view::npos;
    for (char c : mode) {
        switch (c) {
        case 'r':
            m |= std::ios_base::in;
            any = true;
            break;
        case 'w':
            m |= std::ios_base::out | std::ios_base::trunc;
            any = true;
            break;
        case 'a':
            m |= std::ios_base::out | std::ios_base::app;
            any = true;
            break;
        case '+':
            if (!append) m |= std::ios_base::in | std::ios_base::out;
            any = true;
            break;
        case 'b':
            m |= std::ios_base::binary;
            break;
        default:
            break;
        }
    }
    out = m;
    return any;
}

bool TTextFileRead::Open(const std::string& path, std::ios_base::openmode mode) {
    mode_ = mode;
    stream_.open(path, mode);
    return stream_.is_open();
}

size_t TTextFileRead::Read(int64_t n, std::string& out) {
    if (!CanRead()) return 0;
    stream_.clear(stream_.rdstate() & ~std::ios_base::eofbit);
    char buffer[1024];
    size_t total = 0;
    for (;;) {
        size_t want = sizeof buffer;
        if (n > 0) want = static_cast<size_t>(std::min<int64_t>(n - static_cast<int64_t>(total),
                                                                 static_cast<int64_t>(want)));
        if (want == 0) break;
        stream_.read(buffer, static_cast<std::streamsize>(want));
        const auto got = static_cast<size_t>(stream_.gcount());
        if (got == 0) break;
        out.append(buffer, got);
        total += got;
    }
    // A read that reached the end leaves the stream usable for writes and seeks.
    if (stream_.eof()) stream_.clear();
    return total;
}

int TTextFileRead::ReadLine(std::string& out) {
    if (!CanRead()) return -1;
    char buffer[kMaxLine];
    stream_.getline(buffer, sizeof buffer);
    if (stream_.fail()) return -1;
    const size_t length = std::strcspn(buffer, "\r\n");
    out.assign(buffer, length);
    return static_cast<int>(length);
}

void TTextFileRead::Seek(int64_t offset) {
    // Seeking is how a script starts over after reading to the end: the end
    // state goes, the failed state of an over-long line too.
    stream_.clear();
    stream_.seekg(offset, std::ios_base::beg);
    stream_.seekp(offset, std::ios_base::beg);
}

int64_t TTextFileRead::Tell() {
    return static_cast<int64_t>(stream_.tellg());
}

void TTextFileRead::Write(std::string_view bytes) {
    if (stream_.eof()) stream_.clear();
    stream_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stream_.flush();
}

TTextFileSet& TTextFileSet::Of(engine::TagTelBasic& instance) {
    return engine::LineExtension<TTextFileSet>(instance);
}

int TTextFileSet::Open(std::string_view path, std::string_view mode) {
    std::ios_base::openmode m;
    if (!TTextFileRead::ParseMode(mode, m)) return -1;
    auto file = std::make_unique<TTextFileRead>();
    if (!file->Open(platform::NativePath(path), m)) return -1;
    const int handle = next_++;
    files_.emplace(handle, std::move(file));
    return handle;
}

TTextFileRead* TTextFileSet::Find(int handle) {
    auto found = files_.find(handle);
    return found == files_.end() ? nullptr : found->second.get();
}

}  // namespace builtins
