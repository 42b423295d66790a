// Native paths: the single place where a file name as a script or a configuration file
// writes it (Windows style, possibly "D:\Voc\Hello.WAV") becomes a path of the local file
// system. Script-visible texts keep their written form everywhere else; only the moment a
// file is opened goes through NativePath.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Turns a script-visible file name into a native path:
// - a drive prefix "X:" is replaced by the directory the drive map gives for the letter
//   (the run key DRIVE_X), or dropped when there is none ("C:\voc\a.wav" becomes
//   "/voc/a.wav", or "/srv/c/voc/a.wav" with DRIVE_C=/srv/c);
// - every backslash becomes a slash (a GBK trail byte that equals '\' is left alone);
// - when the resulting path does not exist as written, each component is matched against
//   the entries of its directory without regard to ASCII case, the way the Windows file
//   system finds files. Components from the first one that has no match on are kept as
//   written, so a path for a file still to be created keeps its resolved directory part.
// Names are bytes: no code page conversion takes place. An empty name stays empty.
std::string NativePath(std::string_view name);

// The directory for a drive letter ('A' to 'Z'); empty when the letter has none. Installed
// by the layer that reads the run configuration; none is installed at first.
using DriveMap = std::string (*)(char letter);
void SetDriveMap(DriveMap map);

}  // namespace platform
