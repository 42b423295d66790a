// Failed writes told to the operator: when a write to a file fails (a full
// disk, a file size limit, an I/O error) the operator gets one alert, which
// also goes to the run log, naming the file and the error; further failures of
// the same file stay quiet until a write to it succeeds again, which the run
// log notes once. The script learns of every failure from its built-in's result.
//
// Any thread may report. A success while no file is failing costs one atomic load.
#pragma once

#include <string_view>

namespace engine {

// error: 0 for a write that succeeded, else its errno.
void NoteFileWrite(std::string_view file, int error);

// The number of files whose last write failed (tests).
int FailingFileCount();

}  // namespace engine
