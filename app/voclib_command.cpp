// The voice library command: arguments to builder options.
#include "app/voclib_command.h"

#include "media/voc_lib_builder.h"
#include "platform/code_page.h"

namespace app {

// Walks words once: each of --readings, --recordings and --only takes the next word as its value,
// any other word starting with '-' is refused, and the first plain word is the directory, so a
// second plain word is refused. Every bad argument returns 2 before anything is built.
int RunVoclibCommand(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    media::VocLibOptions options;
    std::string dir;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--readings" || w == "--recordings" || w == "--only") {
            if (i + 1 >= words.size()) {
                std::fprintf(err, "windrelle voclib: %s needs a value\n", w.c_str());
                return 2;
            }
            const std::string& value = words[++i];
            if (w == "--readings") options.readings = value;
            if (w == "--recordings") options.recordings = value;
            // The terminal's UTF-8 text goes through UTF-16 to GBK, so the builder's option holds
            // GBK text.
            if (w == "--only") options.only = platform::Utf16ToGbk(platform::Utf8ToUtf16(value));  // UTF-8 in
        } else if (!w.empty() && w[0] == '-') {
            std::fprintf(err, "windrelle voclib: unknown option '%s'\n", w.c_str());
            return 2;
        } else if (dir.empty()) {
            dir = w;
        } else {
            std::fprintf(err, "windrelle voclib: more than one directory given\n");
            return 2;
        }
    }
    if (dir.empty()) {
        std::fprintf(err,
                     "usage: windrelle voclib DIR [--readings FILE] [--recordings DIR] "
                     "[--only TEXT]\n");
        return 2;
    }
    std::string error;
    // A non-zero answer from the builder becomes exit status 1, with the builder's error text
    // written to err.
    if (media::BuildVocLib(options, dir, &error, out) != 0) {
        std::fprintf(err, "windrelle voclib: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace app
