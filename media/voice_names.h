// How a script names voice files: the default extension and the sound directory of the
// line's current language. The result is the script-visible name (Windows style, kept as
// written); it becomes a native path only when the file is opened.
//
//   - a name has an extension when a "." comes after its last "/" or "\" (or anywhere,
//     when it has no slash); without one the sound extension is appended;
//   - a name is absolute when it starts with "\" or "/", or contains "\\" or ":\"; an
//     absolute name is used as it is, any other is put under the sound directory (an empty
//     directory leaves it relative to the working directory).
//
// Names are GBK bytes: the second byte of a double-byte character is never taken for a
// backslash or a dot.
#pragma once

#include <string>
#include <string_view>

namespace media {

bool HasVoiceExtension(std::string_view name);
bool IsAbsoluteVoiceName(std::string_view name);

// The full name of voice file name under directory dir with default extension ext.
std::string ResolveVoiceName(std::string_view name, std::string_view dir, std::string_view ext);

// A sound directory as stored: a non-empty directory that does not end in "\" gets one.
std::string SoundDirectory(std::string_view dir);

}  // namespace media
