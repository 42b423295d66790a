// Building a voice library "KvVocLib.dat" from free sources: the characters' readings from
// the Unicode Han database (its kMandarin field; Debian's unicode-data ships it as
// /usr/share/unicode/Unihan_Readings.txt.bz2), and each syllable's audio from a recording
// "<NAME>.wav" in a folder when there is one, otherwise synthesised by the speech engine
// (pinyin with tone digits read by the Chinese voice, letters spelt by the English voice,
// "mute" a short silence). `windrelle voclib` is its command line.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "media/voc_lib.h"

namespace media {

inline constexpr char kDefaultReadings[] = "/usr/share/unicode/Unihan_Readings.txt.bz2";

struct VocLibOptions {
    std::string readings = kDefaultReadings;  // Unihan readings, plain or .bz2
    std::string recordings;                   // folder of <NAME>.wav recordings; may be empty
    // When not empty: audio only for the items this GBK text reads as (and the fixed
    // items), for a small library; otherwise for every syllable of the table.
    std::string only;
};

// Writes dir/KvVocLib.dat. 0; -1 with *error set. Progress lines go to progress (may be
// null).
int BuildVocLib(const VocLibOptions& options, const std::string& dir, std::string* error,
                std::FILE* progress);

// A tone-marked pinyin reading ("zhōng", "lǜ") as a syllable name ("ZHONG1", "LV4"); an
// unmarked reading takes tone 5. Empty when it is not pinyin.
std::string PinyinToSyllable(std::string_view utf8);

// The kMandarin readings (first one of each) of a Unihan readings file, by code point.
bool ReadMandarinReadings(const std::string& file, std::map<char32_t, std::string>& readings,
                          std::string* error);

}  // namespace media
