// The voice library tool: readings to a character table, syllables to audio, both to a
// library file.
#include "media/voc_lib_builder.h"

#include <bzlib.h>
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "media/g711.h"
#include "media/speech_engine.h"
#include "media/syllable_engine.h"
#include "media/wave_file.h"
#include "platform/code_page.h"

namespace media {

namespace {

constexpr size_t kMuteBytes = 1600;          // 200 ms
constexpr int kQuietLevel = 300;             // below this a sample counts as silence
constexpr size_t kEdgeSamples = 160;         // 20 ms kept before and after the sound
constexpr const char* kDigitPinyin[10] = {"ling2", "yi1", "er4", "san1", "si4",
                                          "wu3",   "liu4", "qi1", "ba1", "jiu3"};
// These items get audio whatever the character table holds.
constexpr const char* kSignItems[] = {"ZHENG4", "FU4", "JIA1", "JIAN3", "DIAN3"};

// The whole of a file, through libbz2 when it ends in ".bz2".
bool ReadWhole(const std::string& file, std::string& text) {
    // Appends to text without clearing it first. For ".bz2" only a read that reaches the stream's
    // end succeeds, so a truncated or corrupt archive, or a failed open that leaves e not BZ_OK,
    // gives false; a plain file's read error simply ends the loop.
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return false;
    char buffer[65536];
    bool ok = true;
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".bz2") == 0) {
        int e = BZ_OK;
        BZFILE* bz = BZ2_bzReadOpen(&e, f, 0, 0, nullptr, 0);
        while (e == BZ_OK) {
            const int got = BZ2_bzRead(&e, bz, buffer, sizeof buffer);
            if (got > 0) text.append(buffer, static_cast<size_t>(got));
        }
        ok = e == BZ_STREAM_END;
        int ignored = BZ_OK;
        BZ2_bzReadClose(&ignored, bz);
    } else {
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, got);
    }
    std::fclose(f);
    return ok;
}

// The vowel and tone of a tone-marked letter; 0 when c is not one.
char MarkedVowel(char16_t c, int& tone) {
    // Each row gives a vowel's marked letters for tones 1..4; a zero stands for a tone with no
    // letter here and is skipped at the check below. 'ǒ' gives 'o' and tone 3, 'ǘ' gives 'v' and
    // tone 2.
    static const struct {
        const char16_t* marks;  // tones 1..4
        char vowel;
    } kTable[] = {{u"āáǎà", 'a'}, {u"ēéěè", 'e'}, {u"īíǐì", 'i'}, {u"ōóǒò", 'o'},
                  {u"ūúǔù", 'u'}, {u"ǖǘǚǜ", 'v'}, {u"\0ńňǹ", 'n'}, {u"\0ḿ\0\0", 'm'}};
    for (const auto& row : kTable) {
        for (int t = 0; t < 4; ++t) {
            if (row.marks[t] != 0 && row.marks[t] == c) {
                tone = t + 1;
                return row.vowel;
            }
        }
    }
    return 0;
}

// Sound data of any voice format as A-law bytes.
std::vector<uint8_t> AsALaw(const std::vector<uint8_t>& data, int format) {
    // Mu-law is expanded and recompressed; any format other than A-law or mu-law is read as 16-bit
    // little-endian linear, an odd last byte dropped.
    if (format == kVoiceALaw) return data;
    std::vector<uint8_t> out;
    if (format == kVoiceMuLaw) {
        for (uint8_t b : data)
            out.push_back(CompressALaw(ExpandG711(b, false)));
    } else {
        for (size_t i = 0; i + 1 < data.size(); i += 2)
            out.push_back(CompressALaw(static_cast<int16_t>(data[i] | data[i + 1] << 8)));
    }
    return out;
}

// Recordings by upper-case syllable name: "<name>.wav" in any case.
std::map<std::string, std::string> ListRecordings(const std::string& dir) {
    std::map<std::string, std::string> found;
    if (dir.empty()) return found;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return found;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // The length check together with the extension leaves a stem of at least one character.
        if (name.size() < 5 || !HasWavExtension(name)) continue;
        std::string stem = name.substr(0, name.size() - 4);
        for (char& c : stem)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // "mute" is kept in lower case to match the fixed item of that name; other stems are
        // upper-cased, so "zhong1.WAV" is found as "ZHONG1", and a later file of the same stem in
        // another case replaces an earlier one.
        if (stem == "MUTE") stem = "mute";
        found[stem] = dir + "/" + name;
    }
    closedir(d);
    return found;
}

// The markup that reads a syllable name aloud, and whether it is Chinese.
std::string SyllableMarkup(const std::string& name, bool& chinese) {
    chinese = true;
    // A digit is read as its Chinese pinyin ('7' gives "qi1"), a letter is spelt by the English
    // voice, and anything else is lower-cased as pinyin with its tone digit ("ZHONG1" gives
    // "zhong1").
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return kDigitPinyin[name[0] - '0'];
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') {
        chinese = false;
        return "<say-as interpret-as=\"characters\">" + name + "</say-as>";
    }
    std::string pinyin;
    for (char c : name)
        pinyin.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return pinyin;
}

// Speech samples without their leading and trailing silence, as A-law of at most
// kMaxSyllableBytes.
std::vector<uint8_t> TrimmedALaw(const std::vector<int16_t>& samples) {
    size_t first = 0;
    size_t last = samples.size();
    // Finds the first and last samples of level 300 or more, then widens the span by 160 samples
    // each side within bounds: with sound from 1000 to 5000 in 6000 samples, 840..5160 is kept. An
    // all-quiet input keeps only its last 160 samples or fewer.
    while (first < last && std::abs(samples[first]) < kQuietLevel)
        ++first;
    while (last > first && std::abs(samples[last - 1]) < kQuietLevel)
        --last;
    first = first > kEdgeSamples ? first - kEdgeSamples : 0;
    last = std::min(samples.size(), last + kEdgeSamples);
    std::vector<uint8_t> out;
    for (size_t i = first; i < last && out.size() < kMaxSyllableBytes; ++i)
        out.push_back(CompressALaw(samples[i]));
    return out;
}

}  // namespace

std::string PinyinToSyllable(std::string_view utf8) {
    const std::u16string units = platform::Utf8ToUtf16(utf8);
    std::string name;
    // Unmarked readings keep tone 5; when several letters are marked, the last one sets the tone.
    int tone = 5;
    for (char16_t c : units) {
        int marked = 0;
        if (char v = MarkedVowel(c, marked)) {
            tone = marked;
            name.push_back(static_cast<char>(v - 'a' + 'A'));
        } else if (c == u'ü') {
            name.push_back('V');
        } else if (c >= u'a' && c <= u'z') {
            name.push_back(static_cast<char>(c - u'a' + 'A'));
        } else if (c >= u'A' && c <= u'Z') {
            name.push_back(static_cast<char>(c));
        } else {
            // Any other character, such as a digit, apostrophe or space, means the reading is not
            // taken as pinyin.
            return {};
        }
    }
    // Six letters plus the tone digit fit the 8-byte index name and the 10-byte table slot:
    // "zhuāng" gives "ZHUANG1".
    if (name.empty() || name.size() > 6) return {};
    name.push_back(static_cast<char>('0' + tone));
    return name;
}

bool ReadMandarinReadings(const std::string& file, std::map<char32_t, std::string>& readings,
                          std::string* error) {
    std::string text;
    if (!ReadWhole(file, text)) {
        if (error != nullptr) *error = "cannot read " + file;
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    // The readings map is not cleared, so entries already in it count toward the non-empty check
    // below.
    while (std::getline(lines, line)) {
        // U+4E2D<TAB>kMandarin<TAB>zhōng [other readings]
        if (line.compare(0, 2, "U+") != 0) continue;
        const size_t tab1 = line.find('\t');
        if (tab1 == std::string::npos || line.compare(tab1 + 1, 10, "kMandarin\t") != 0) continue;
        // strtoul reads the hex digits after "U+" and stops at the tab: "U+4E2D\tkMandarin\tzhōng"
        // gives 0x4E2D, the reading "zhōng" and the name "ZHONG1".
        const char32_t code = static_cast<char32_t>(std::strtoul(line.c_str() + 2, nullptr, 16));
        std::string reading = line.substr(tab1 + 11);
        reading = reading.substr(0, reading.find(' '));
        const std::string name = PinyinToSyllable(reading);
        // Unconvertible readings are skipped; a code point listed twice keeps its last reading.
        if (!name.empty()) readings[code] = name;
    }
    if (readings.empty()) {
        if (error != nullptr) *error = "no kMandarin readings in " + file;
        return false;
    }
    return true;
}

int BuildVocLib(const VocLibOptions& options, const std::string& dir, std::string* error,
                std::FILE* progress) {
    std::map<char32_t, std::string> readings;
    if (!ReadMandarinReadings(options.readings, readings, error)) return -1;

    VocLibContent content;
    // Only a byte pair that converts to exactly one UTF-16 unit is looked up; others keep an
    // all-space slot.
    content.charTable = BuildCharTable([&](uint8_t lead, uint8_t trail) -> std::string {
        const char gbk[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const std::u16string u = platform::GbkToUtf16(std::string_view(gbk, 2));
        if (u.size() != 1) return {};
        auto it = readings.find(u[0]);
        return it == readings.end() ? std::string() : it->second;
    });

    // The syllables to give audio to.
    std::set<std::string> names{"mute"};
    for (char c = '0'; c <= '9'; ++c)
        names.insert(std::string(1, c));
    for (char c = 'A'; c <= 'Z'; ++c)
        names.insert(std::string(1, c));
    for (const char* sign : kSignItems)
        names.insert(sign);
    const std::string path = dir + "/" + kVocLibName;
    if (options.only.empty()) {
        for (int lead = kCharFirstLead; lead <= kCharLastLead; ++lead) {
            for (int t = 0; t < kCharsPerRow; ++t) {
                std::string slot = content.charTable.substr(
                    static_cast<size_t>(CharSlotOffset(static_cast<uint8_t>(lead),
                                                       static_cast<uint8_t>(kCharFirstTrail + t))),
                    kCharSlotBytes);
                // An all-space slot gives npos, which plus one erases the whole string, so blank
                // slots add no name.
                slot.erase(slot.find_last_not_of(' ') + 1);
                if (!slot.empty()) names.insert(slot);
            }
        }
    } else {
        // The table alone first, so the engine itself says what the text reads as.
        if (!WriteVocLib(path, content)) {
            if (error != nullptr) *error = "cannot write " + path;
            return -1;
        }
        CGetHypy reader;
        if (reader.Load(dir + "/") != 0) {
            if (error != nullptr) *error = "cannot read back " + path;
            return -1;
        }
        for (const std::string& item : reader.TextToItems(options.only))
            names.insert(item);
    }

    const std::map<std::string, std::string> recordings = ListRecordings(options.recordings);
    SpeechEngine& engine = SpeechEngine::Shared();
    size_t done = 0;
    for (const std::string& name : names) {
        // operator[] creates the entry first, so a recording that fails to load leaves that
        // syllable with empty audio rather than falling back to synthesis.
        std::vector<uint8_t>& audio = content.syllables[name];
        if (auto it = recordings.find(name); it != recordings.end()) {
            std::vector<uint8_t> data;
            int format = kVoiceALaw;
            if (LoadVoiceData(it->second, data, format, {}) == 0) audio = AsALaw(data, format);
            // Recordings are cut to kMaxSyllableBytes like synthesised audio.
            if (audio.size() > kMaxSyllableBytes) audio.resize(kMaxSyllableBytes);
        } else if (name == "mute") {
            audio.assign(kMuteBytes, kALawSilence);
        } else {
            bool chinese = true;
            const std::string markup = SyllableMarkup(name, chinese);
            std::vector<int16_t> samples;
            const int r = engine.Render(markup, chinese, samples);
            // One failed syllable ends the build; in the partial case the table-only file written
            // above stays on disk.
            if (r != kSpeechOk) {
                if (error != nullptr) *error = "the speech engine failed on " + name;
                return -1;
            }
            audio = TrimmedALaw(samples);
        }
        // A progress line is printed after every 200 syllables.
        if (progress != nullptr && ++done % 200 == 0)
            std::fprintf(progress, "%zu of %zu syllables\n", done, names.size());
    }
    if (!WriteVocLib(path, content)) {
        if (error != nullptr) *error = "cannot write " + path;
        return -1;
    }
    if (progress != nullptr)
        std::fprintf(progress, "%s: %zu syllables\n", path.c_str(), content.syllables.size());
    return 0;
}

}  // namespace media
