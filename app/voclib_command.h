// `windrelle voclib DIR [--readings FILE] [--recordings DIR] [--only TEXT]`: builds the
// syllable engine's voice library DIR/KvVocLib.dat (media/voc_lib_builder.h). TEXT is
// UTF-8, as a terminal gives it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace app {

// words are the arguments after "voclib". Exit status: 0 built, 1 failed, 2 bad arguments.
int RunVoclibCommand(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

}  // namespace app
