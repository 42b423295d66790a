// The voice library "KvVocLib.dat" of the syllable speech engine: its layout, and the
// writer the library tool uses. The reader is the syllable engine (syllable_engine.h).
//
// Layout, all numbers little-endian:
//   0   n, the number of syllables
//   4   audio base offset (12 + 16 n)
//   8   character table offset, relative to the audio base
//   12  n entries of 16 bytes: name (8 bytes, shifted, zero-ended when shorter), audio
//       offset relative to the audio base, audio length
//   audio base: the syllables' audio, 8 kHz 8-bit A-law, headerless
//   audio base + table offset: the character table to the end of the file
//
// The character table has one 10-byte slot per GB2312 character of lead bytes 0xB0..0xF7
// (94 per row): the reading, such as "ZHONG1", padded with spaces.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace media {

inline constexpr char kVocLibName[] = "KvVocLib.dat";
inline constexpr size_t kVocNameBytes = 8;
inline constexpr size_t kVocEntryBytes = 16;
inline constexpr size_t kVocHeaderBytes = 12;
inline constexpr size_t kCharSlotBytes = 10;
inline constexpr int kCharFirstLead = 0xB0;
inline constexpr int kCharLastLead = 0xF7;
inline constexpr int kCharFirstTrail = 0xA1;
inline constexpr int kCharsPerRow = 94;
inline constexpr size_t kCharTableBytes =
    size_t{kCharLastLead - kCharFirstLead + 1} * kCharsPerRow * kCharSlotBytes;
// The most audio one syllable plays (longer audio is cut here when read).
inline constexpr size_t kMaxSyllableBytes = 10240;

// Names are stored with every byte lowered by this amount (mod 256) and raised again on
// loading, so that a library does not show its names as plain text.
inline constexpr uint8_t kVocNameShift = 0x5A;

inline uint8_t ShiftVocNameByte(uint8_t b) { return static_cast<uint8_t>(b - kVocNameShift); }
inline uint8_t UnshiftVocNameByte(uint8_t b) {
    return static_cast<uint8_t>(b + kVocNameShift);
}

// The slot of a character in the character table, or -1 when it has none.
inline long CharSlotOffset(uint8_t lead, uint8_t trail) {
    if (lead < kCharFirstLead || lead > kCharLastLead) return -1;
    if (trail < kCharFirstTrail || trail >= kCharFirstTrail + kCharsPerRow) return -1;
    return (long{lead} - kCharFirstLead) * kCharsPerRow * long{kCharSlotBytes} +
           (long{trail} - kCharFirstTrail) * long{kCharSlotBytes};
}

// What a library holds: each syllable's A-law audio by name (at most 8 bytes), and the
// character table (kCharTableBytes, or empty).
struct VocLibContent {
    std::map<std::string, std::vector<uint8_t>> syllables;
    std::string charTable;
};

// Writes the library file at the native path; false when it cannot be written.
bool WriteVocLib(const std::string& nativePath, const VocLibContent& content);

// A character table filled from readings: readingOf(lead, trail) gives the reading of the
// GB2312 character (empty when none).
template <typename ReadingOf>
std::string BuildCharTable(ReadingOf readingOf) {
    std::string table(kCharTableBytes, ' ');
    for (int lead = kCharFirstLead; lead <= kCharLastLead; ++lead) {
        for (int t = 0; t < kCharsPerRow; ++t) {
            const uint8_t trail = static_cast<uint8_t>(kCharFirstTrail + t);
            std::string reading = readingOf(static_cast<uint8_t>(lead), trail);
            if (reading.size() > kCharSlotBytes) reading.resize(kCharSlotBytes);
            table.replace(static_cast<size_t>(CharSlotOffset(static_cast<uint8_t>(lead), trail)),
                          reading.size(), reading);
        }
    }
    return table;
}

}  // namespace media
