// The protect command: read a script, scramble it, write the protected file.
#include "app/protect_command.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "engine/protected_script.h"
#include "engine/script_file_cache.h"
#include "platform/whole_file.h"

namespace app {

int RunProtectCommand(const std::string& in, const std::string& out, std::FILE* err) {
    // The cache refuses files above its limit, and the header adds five bytes.
    const size_t limit = engine::TagMemKvs::kMaxFileBytes - engine::kProtectedHeaderBytes;
    std::string plain;
    if (int rc = platform::ReadWholeFile(in, limit, plain); rc != 0) {
        std::fprintf(err, "windrelle protect: cannot read %s: %s\n", in.c_str(), std::strerror(rc));
        return 1;
    }
    if (plain.empty()) {
        std::fprintf(err, "windrelle protect: %s is empty\n", in.c_str());
        return 1;
    }
    if (engine::IsProtectedScript(plain)) {
        std::fprintf(err, "windrelle protect: %s is already a protected script\n", in.c_str());
        return 1;
    }
    const std::string bytes = engine::ProtectScript(plain);
    errno = 0;
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    const bool opened = f.is_open();
    if (f) f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (opened) f.close();
    if (!f) {
        int error = errno;
        if (opened) std::remove(out.c_str());  // no half-written protected file is left behind
        std::fprintf(err, "windrelle protect: cannot write %s: %s\n", out.c_str(),
                     error ? std::strerror(error) : "write error");
        return 1;
    }
    return 0;
}

}  // namespace app
