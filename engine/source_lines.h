// SourceLineReader: splits the text of a script file into the lines the
// statement compiler compiles, one statement each.
//
// Physical lines end at CR, LF or CR LF and are numbered from 1. A physical
// line holds at most 1024 bytes: a longer one is cut into pieces of 1024
// bytes that count as separate lines. A zero byte ends the text of its line.
// A line longer than one byte that ends with a backslash (blanks and tabs may
// follow it) continues: the backslash is replaced by the next physical line,
// the joined text again at most 1024 bytes, and the statement takes the
// number of its last physical line. A backslash that is the second byte of a
// two-byte GBK character does not continue a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

class SourceLineReader {
  public:
    static constexpr size_t kMaxLine = 1024;

    explicit SourceLineReader(std::string_view text) : text_(text) {}

    // The next statement line and the number of its last physical line;
    // false after the last one.
    bool Next(std::string& line, int& number);

    // Physical lines read so far.
    int PhysicalLines() const { return count_; }

  private:
    bool NextPhysical(std::string_view& piece);

    std::string_view text_;
    size_t pos_ = 0;
    int count_ = 0;
};

// True when text (after its trailing blanks and tabs) is longer than one byte
// and ends with a backslash that is a character of its own.
bool EndsWithContinuation(std::string_view text);

// The position of the first byte of the character that ends at text's last
// byte: the start of a two-byte GBK character or the byte itself.
size_t LastCharacterStart(std::string_view text);

}  // namespace engine
