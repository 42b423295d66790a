// Physical and statement lines of a script text.
#include "engine/source_lines.h"

#include "engine/statement_text.h"

namespace engine {

size_t LastCharacterStart(std::string_view text) {
    size_t i = 0;
    size_t last = 0;
    while (i < text.size()) {
        last = i;
        // Walks from the start because whether a byte ends a two-byte GBK character depends on
        // where the characters before it begin; last ends at the start of the final character.
        i += IsDoubleByteAt(text, i) ? 2 : 1;
    }
    return last;
}

bool EndsWithContinuation(std::string_view text) {
    text = TrimRight(text);
    if (text.size() <= 1 || text.back() != '\\') return false;
    // A backslash continues the line only when it starts its own character; as the second byte of
    // a two-byte character, LastCharacterStart answers size - 2 and this is false.
    return LastCharacterStart(text) == text.size() - 1;
}

bool SourceLineReader::NextPhysical(std::string_view& piece) {
    if (pos_ >= text_.size()) return false;
    size_t end = pos_;
    while (end < text_.size() && text_[end] != '\r' && text_[end] != '\n')
        ++end;
    ++count_;
    // An overlong line is cut without consuming its line end, so the remainder counts as the next
    // physical line: 2500 bytes give pieces of 1024, 1024 and 452, each with its own number.
    if (end - pos_ > kMaxLine) {
        piece = text_.substr(pos_, kMaxLine);
        pos_ += kMaxLine;
    } else {
        piece = text_.substr(pos_, end - pos_);
        pos_ = end;
        if (pos_ < text_.size()) {
            // CR LF is taken as one line end; a lone CR or LF is one byte.
            if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
            ++pos_;
        }
    }
    const size_t zero = piece.find('\0');
    // Cut only after the position has moved past the whole line, so the bytes after a zero byte
    // are dropped, not read as a new line.
    if (zero != std::string_view::npos) piece = piece.substr(0, zero);
    return true;
}

bool SourceLineReader::Next(std::string& line, int& number) {
    std::string_view piece;
    if (!NextPhysical(piece)) return false;
    line.assign(piece);
    while (EndsWithContinuation(line)) {
        // TrimRight drops the blanks after the backslash first, so the size minus one removes the
        // backslash itself.
        line.resize(TrimRight(line).size() - 1);  // drops the backslash
        if (!NextPhysical(piece)) break;
        // Takes only what still fits in kMaxLine: with a joined line of 1000 bytes at most 24 more
        // are appended; min keeps the subtraction from wrapping.
        line.append(piece.substr(0, kMaxLine - std::min(line.size(), kMaxLine)));
    }
    // count_ has grown by every joined piece, so the statement takes the number of its last
    // physical line.
    number = count_;
    return true;
}

}  // namespace engine
