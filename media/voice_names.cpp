// Voice file names (see voice_names.h).
#include "media/voice_names.h"

namespace media {

namespace {

// Lead byte of a GBK double-byte character; the trail byte after it is never examined on its own.
bool IsLeadByte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

// Calls f(index, byte) for every single-byte character of name, skipping double-byte
// characters whole.
template <class F>
void ForEachSingleByte(std::string_view name, F f) {
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // A lead byte in the last position has no trail byte, so it is passed to f as a single
        // byte.
        if (IsLeadByte(c) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        f(i, c);
    }
}

}  // namespace

bool HasVoiceExtension(std::string_view name) {
    // Tracks whether the latest dot comes after the latest slash: "dir.x\\name" sets it at the dot
    // and clears it at the backslash, giving false.
    bool dotAfterSlash = false;
    ForEachSingleByte(name, [&](size_t, unsigned char c) {
        if (c == '/' || c == '\\') {
            dotAfterSlash = false;
        } else if (c == '.') {
            dotAfterSlash = true;
        }
    });
    return dotAfterSlash;
}

bool IsAbsoluteVoiceName(std::string_view name) {
    if (name.empty()) return false;
    if (name[0] == '\\' || name[0] == '/') return true;
    bool absolute = false;
    unsigned char previous = 0;
    size_t previousIndex = std::string_view::npos;
    ForEachSingleByte(name, [&](size_t i, unsigned char c) {
        // Both bytes must be adjacent single-byte characters, so a double-byte character between
        // them breaks the pair. "C:\\x" matches at index 2.
        const bool adjacent = previousIndex != std::string_view::npos && previousIndex + 1 == i;
        if (c == '\\' && adjacent && (previous == '\\' || previous == ':')) absolute = true;
        previous = c;
        previousIndex = i;
    });
    return absolute;
}

std::string ResolveVoiceName(std::string_view name, std::string_view dir, std::string_view ext) {
    std::string full;
    if (!IsAbsoluteVoiceName(name)) full.assign(dir);
    full.append(name);
    // Only name is checked, so a dot in dir does not count: "hello" under "snd\\" with ".wav"
    // gives "snd\\hello.wav".
    if (!HasVoiceExtension(name)) full.append(ext);
    return full;
}

std::string SoundDirectory(std::string_view dir) {
    std::string stored(dir);
    if (stored.empty()) return stored;
    // The last character, unless it is the second byte of a double-byte character.
    bool endsInBackslash = false;
    ForEachSingleByte(stored, [&](size_t i, unsigned char c) {
        // Only a final byte that is not a trail byte can set the flag, so a directory ending in a
        // double-byte character gets a backslash.
        if (i + 1 == stored.size()) endsInBackslash = c == '\\';
    });
    if (!endsInBackslash) stored.push_back('\\');
    return stored;
}

}  // namespace media
