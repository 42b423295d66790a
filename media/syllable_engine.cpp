// The syllable engine: loading the voice library, reading text as syllable items, and
// joining the items' audio into a voice file.
#include "media/syllable_engine.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "media/voc_lib.h"
#include "media/wave_file.h"
#include "platform/native_path.h"

namespace media {

namespace {

constexpr char kMute[] = "mute";
constexpr size_t kMaxReading = 7;

// Lets File close its stream on every early return in LoadLocked and RenderToFile.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// The byte at i of text, or 0 outside it.
uint8_t ByteAt(std::string_view text, size_t i) {
    // Returning 0 off either end makes the neighbour tests in AddSingle treat the text's edges as
    // non-digits.
    return i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

uint32_t GetU32(const uint8_t* p) {
    // Little-endian: bytes 01 00 00 00 give 1.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

std::string VocLibPath(const std::string& dir) {
    std::string path = dir;
    // A directory without a trailing separator gets a backslash before the library name; an empty
    // dir yields the bare name.
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    return path + kVocLibName;
}

// Each entry gives a two-character word, the reading to use, and whether the character being read
// is the word's first (true) or second (false) character.
CGetHypy::CGetHypy()
    : duoyin_{
          {"重庆", "CHONG2", true}, {"重新", "CHONG2", true}, {"银行", "HANG2", false},
          {"阿胶", "E1", true},     {"你好", "NI2", true},    {"大厦", "SHA4", false},
          {"商厦", "SHA4", false},  {"广厦", "SHA4", false},  {"空调", "TIAO2", false},
          {"家长", "ZHANG3", false},
      } {}

CGetHypy& CGetHypy::Shared() {
    static CGetHypy engine;
    return engine;
}

int CGetHypy::Load(const std::string& dir) {
    std::lock_guard<std::mutex> hold(lock_);
    // Once loaded, the library stays the one its index came from.
    if (state_.load(std::memory_order_relaxed) == 0) return 0;
    path_ = VocLibPath(dir);
    return LoadLocked(path_);
}

int CGetHypy::LoadLocked(const std::string& path) {
    File f(std::fopen(platform::NativePath(path).c_str(), "rb"));
    if (!f) return -1;
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(f.get());
    std::rewind(f.get());
    uint8_t header[kVocHeaderBytes];
    if (size < 0 || std::fread(header, 1, sizeof header, f.get()) != sizeof header) return -1;
    // The header holds the entry count, the audio base offset, and the character table's offset
    // counted from that base.
    const uint64_t n = GetU32(header);
    const uint64_t base = GetU32(header + 4);
    const uint64_t tableAt = base + GetU32(header + 8);
    // Rejects a count whose entries would run past the end of the file before allocating for them.
    if (kVocHeaderBytes + n * kVocEntryBytes > static_cast<uint64_t>(size)) return -1;

    std::vector<uint8_t> entries(static_cast<size_t>(n) * kVocEntryBytes);
    if (std::fread(entries.data(), 1, entries.size(), f.get()) != entries.size()) return -1;
    std::map<std::string, Entry> index;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = entries.data() + i * kVocEntryBytes;
        std::string name;
        for (size_t k = 0; k < kVocNameBytes; ++k) {
            const uint8_t b = UnshiftVocNameByte(e[k]);
            if (b == 0) break;
            name.push_back(static_cast<char>(b));
        }
        // Names are unshifted byte by byte up to the first zero or kVocNameBytes; when two entries
        // share a name the later one wins.
        index[name] = Entry{GetU32(e + 8), GetU32(e + 12)};
    }
    std::string table;
    // With the table offset at or past the file's end the table is left empty, and every
    // CharReading then answers empty.
    if (tableAt < static_cast<uint64_t>(size)) {
        table.resize(static_cast<size_t>(static_cast<uint64_t>(size) - tableAt));
        if (std::fseek(f.get(), static_cast<long>(tableAt), SEEK_SET) != 0 ||
            std::fread(table.data(), 1, table.size(), f.get()) != table.size())
            return -1;
    }
    // Members are replaced only after every read succeeded, so a failed reload leaves the earlier
    // index, base and table as they were; state_ goes to 0 last, with release order, for readers
    // of State().
    index_ = std::move(index);
    audioBase_ = static_cast<uint32_t>(base);
    charTable_ = std::move(table);
    state_.store(0, std::memory_order_release);
    return 0;
}

bool CGetHypy::Find(const std::string& name, uint32_t& offset, uint32_t& length) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = index_.find(name);
    if (it == index_.end()) return false;
    offset = it->second.offset;
    length = it->second.length;
    return true;
}

std::string CGetHypy::CharReading(uint8_t lead, uint8_t trail) const {
    if (State() != 0) return {};
    const long at = CharSlotOffset(lead, trail);
    // A negative slot offset or a slot running past the table gives no reading, and AddDouble then
    // speaks a pause.
    if (at < 0 || static_cast<size_t>(at) + kCharSlotBytes > charTable_.size()) return {};
    std::string reading = charTable_.substr(static_cast<size_t>(at), kCharSlotBytes);
    // Slots are fixed width, so trailing spaces, tabs, newlines and NULs are padding and are
    // stripped before the reading is cut to kMaxReading bytes.
    while (!reading.empty() &&
           (reading.back() == ' ' || reading.back() == '\t' || reading.back() == '\n' ||
            reading.back() == '\0'))
        reading.pop_back();
    if (reading.size() > kMaxReading) reading.resize(kMaxReading);
    return reading;
}

// One byte of 0xA0 or below, read with its neighbours in the text.
void CGetHypy::AddSingle(std::string_view text, size_t at, std::vector<std::string>& items) const {
    const uint8_t c = ByteAt(text, at);
    const uint8_t before = at > 0 ? ByteAt(text, at - 1) : 0;
    const uint8_t after = ByteAt(text, at + 1);
    switch (c) {
        // Each of these marks gives two pause items, a longer pause than comma, colon or
        // semicolon.
        case '!':
        case '?':
            items.emplace_back(kMute);
            items.emplace_back(kMute);
            return;
        case '+':
            // A sign reading is chosen only with no digit before and a digit after: in x+5 the
            // plus gives ZHENG4, in 3+5 JIA1.
            items.emplace_back(!IsDigit(before) && IsDigit(after) ? "ZHENG4" : "JIA1");
            return;
        case '-':
            items.emplace_back(!IsDigit(before) && IsDigit(after) ? "FU4" : "JIAN3");
            return;
        case '.':
            // A dot between digits is read as a decimal point; in a run of dots only the last
            // gives a pause, so three dots give one.
            if (IsDigit(before) && IsDigit(after)) {
                items.emplace_back("DIAN3");
            } else if (after != '.') {
                items.emplace_back(kMute);
            }
            return;
        case ',':
        case ':':
        case ';':
            items.emplace_back(kMute);
            return;
        default:
            break;
    }
    // Lowercase letters become their uppercase item; spaces and other bytes not handled above add
    // nothing.
    if (c >= 'a' && c <= 'z') {
        items.emplace_back(1, static_cast<char>(c - 'a' + 'A'));
    } else if (IsDigit(c) || (c >= 'A' && c <= 'Z')) {
        items.emplace_back(1, static_cast<char>(c));
    }
}

// A double-byte character at `at`; false when it gives nothing.
bool CGetHypy::AddDouble(std::string_view text, size_t at, std::vector<std::string>& items) const {
    const uint8_t lead = ByteAt(text, at);
    const uint8_t trail = ByteAt(text, at + 1);
    // Each range maps by offset: lead 0xA3 with trail 0xB5 gives the item 5, trail 0xC3 gives C,
    // and lead 0xA2 with trail 0xC5 gives 1.
    if (lead == 0xA3 && trail >= 0xB0 && trail <= 0xB9) {
        items.emplace_back(1, static_cast<char>('0' + trail - 0xB0));
        return true;
    }
    if (lead == 0xA3 && trail >= 0xC1 && trail <= 0xDA) {
        items.emplace_back(1, static_cast<char>('A' + trail - 0xC1));
        return true;
    }
    if (lead == 0xA3 && trail >= 0xE1 && trail <= 0xFA) {
        items.emplace_back(1, static_cast<char>('A' + trail - 0xE1));
        return true;
    }
    if (lead == 0xA2 && trail >= 0xC5 && trail <= 0xCD) {
        items.emplace_back(1, static_cast<char>('1' + trail - 0xC5));
        return true;
    }
    const std::string_view ch = text.substr(at, 2);
    static constexpr std::string_view kPauses[] = {"，", "：", "；", "。", "？", "！", "．"};
    for (std::string_view pause : kPauses) {
        if (ch == pause) {
            items.emplace_back(kMute);
            return true;
        }
    }
    // Double-byte characters whose lead byte is below kCharFirstLead have no reading slot and are
    // spoken as a pause.
    if (lead < kCharFirstLead) {
        items.emplace_back(kMute);
        return true;
    }
    // The neighbour is taken only when both of its bytes are present; otherwise it is empty and
    // matches no word.
    const std::string_view next = at + 3 < text.size() ? text.substr(at + 2, 2) : "";
    const std::string_view previous = at >= 2 ? text.substr(at - 2, 2) : "";
    for (const DuoyinZi& word : duoyin_) {
        const std::string_view w = word.word;
        // With first set the character must open the word and the next two bytes must close it;
        // otherwise the previous two bytes must open it and this character close it.
        if (word.first ? (w.substr(0, 2) == ch && w.substr(2, 2) == next)
                       : (w.substr(0, 2) == previous && w.substr(2, 2) == ch)) {
            items.push_back(word.reading);
            return true;
        }
    }
    std::string reading = CharReading(lead, trail);
    if (reading.empty()) reading = kMute;
    items.push_back(std::move(reading));
    return true;
}

std::vector<std::string> CGetHypy::TextToItems(std::string_view text) const {
    // Text beyond kMaxTextBytes is ignored rather than rejected.
    if (text.size() > kMaxTextBytes) text = text.substr(0, kMaxTextBytes);
    std::vector<std::string> items;
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t c = ByteAt(text, i);
        if (c <= 0xA0) {
            AddSingle(text, i, items);
            i += 1;
        } else if (i + 1 >= text.size()) {
            i += 1;  // a lead byte cut off at the end
        } else if (ByteAt(text, i + 1) <= 0xA0) {
            AddSingle(text, i + 1, items);
            i += 2;
        } else {
            AddDouble(text, i, items);
            i += 2;
        }
    }
    return items;
}

int CGetHypy::RenderToFile(std::string_view text, const std::string& path) {
    std::string library;
    uint32_t base = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A render before any successful Load retries the last path tried, so a library placed
        // after a failed Load is picked up.
        if (state_.load(std::memory_order_relaxed) != 0 && !path_.empty()) LoadLocked(path_);
        // Path and base are copied under the lock so reading the library runs unlocked; Find takes
        // the lock again for each item.
        library = path_;
        base = audioBase_;
    }
    const std::vector<std::string> items = TextToItems(text);
    // Returns -1 before any file is created when the text yields no items.
    if (items.empty()) return -1;

    File out(std::fopen(platform::NativePath(path).c_str(), "wb"));
    if (!out) {
        std::fprintf(stderr, "Create '%s' failed!\n", path.c_str());
        return -1;
    }
    const bool wav = HasWavExtension(path);
    if (wav) {
        // The header is written first with a length of 0 so the audio lands after it, then
        // rewritten at the end once the byte count is known.
        const std::string header = WaveHeaderBytes(HeaderFor(kVoiceALaw, 0, true));
        std::fwrite(header.data(), 1, header.size(), out.get());
    }
    File lib(library.empty() ? nullptr
                             : std::fopen(platform::NativePath(library).c_str(), "rb"));
    if (!lib) {
        std::fprintf(stderr, "Open '%s' Error.\n", library.c_str());
        // The output file has already been created, and possibly given its header, when this
        // returns -2.
        return -2;
    }
    std::vector<uint8_t> buffer(kMaxSyllableBytes);
    uint64_t written = 0;
    for (const std::string& item : items) {
        uint32_t offset = 0;
        uint32_t length = 0;
        // Items missing from the index, including pause items the library lacks, are skipped and
        // add no sound.
        if (!Find(item, offset, length)) continue;
        // Each clip is capped at kMaxSyllableBytes; a short read writes only the bytes actually
        // read, and written counts what fwrite accepted.
        const size_t want = length < kMaxSyllableBytes ? length : kMaxSyllableBytes;
        if (std::fseek(lib.get(), static_cast<long>(uint64_t{base} + offset), SEEK_SET) != 0)
            continue;
        const size_t got = std::fread(buffer.data(), 1, want, lib.get());
        written += std::fwrite(buffer.data(), 1, got, out.get());
    }
    if (wav) {
        // The data length is capped at UINT32_MAX - 64 so the header's sizes cannot wrap.
        const uint32_t length = written > UINT32_MAX - 64 ? UINT32_MAX - 64
                                                          : static_cast<uint32_t>(written);
        const std::string header = WaveHeaderBytes(HeaderFor(kVoiceALaw, length, true));
        std::rewind(out.get());
        std::fwrite(header.data(), 1, header.size(), out.get());
    }
    // The count is of all items read from the text, including those skipped because the library
    // has no sound for them.
    return static_cast<int>(items.size());
}

}  // namespace media
