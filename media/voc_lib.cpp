// Writing a voice library file: header, shifted syllable index, audio, character table.
#include "media/voc_lib.h"

#include <cstdio>

namespace media {

namespace {

// Appends v least significant byte first, as the layout is little-endian; 0x01020304 appends 04 03
// 02 01.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

bool WriteVocLib(const std::string& nativePath, const VocLibContent& content) {
    const uint32_t n = static_cast<uint32_t>(content.syllables.size());
    // The audio base follows the 12-byte header and the n 16-byte entries: with 3 syllables it is
    // 12 + 48 = 60.
    const uint32_t base = static_cast<uint32_t>(kVocHeaderBytes + kVocEntryBytes * n);
    std::string index;
    std::string audio;
    // The map runs in name order, so the index is sorted by name and each syllable's audio follows
    // the previous one's; a name is cut to 8 bytes or zero-padded before its bytes are shifted.
    for (const auto& [name, data] : content.syllables) {
        for (size_t i = 0; i < kVocNameBytes; ++i) {
            const uint8_t b = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
            index.push_back(static_cast<char>(ShiftVocNameByte(b)));
        }
        // The offset is the audio size before this syllable is appended, so it counts from the
        // audio base.
        PutU32(index, static_cast<uint32_t>(audio.size()));
        PutU32(index, static_cast<uint32_t>(data.size()));
        audio.append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    std::string header;
    PutU32(header, n);
    PutU32(header, base);
    // The character table is written right after the audio, so its offset from the audio base is
    // the total audio size.
    PutU32(header, static_cast<uint32_t>(audio.size()));

    std::FILE* f = std::fopen(nativePath.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
              std::fwrite(index.data(), 1, index.size(), f) == index.size() &&
              std::fwrite(audio.data(), 1, audio.size(), f) == audio.size() &&
              std::fwrite(content.charTable.data(), 1, content.charTable.size(), f) ==
                  content.charTable.size();
    if (std::fclose(f) != 0) ok = false;
    // A write or close failure removes the partly written file instead of leaving a truncated
    // library.
    if (!ok) std::remove(nativePath.c_str());
    return ok;
}

}  // namespace media
