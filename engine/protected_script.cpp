// Protected script files: scrambling and unscrambling with the single key byte, and whether
// direct loads read them plain (engine/protected_reads.h).
#include "engine/protected_script.h"

#include <atomic>

#include "engine/protected_reads.h"

namespace engine {
namespace {

// XORs every byte from position from to the end, in place; doing it twice with the same key
// restores the bytes, so protecting and unprotecting share it.
void XorWith(std::string& bytes, size_t from, uint8_t key) {
    for (size_t i = from; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ key);
    }
}

// FNV-1a over the text: a key field that changes from script to script without needing a
// random source.
std::array<uint8_t, 4> KeyFieldFor(std::string_view plain) {
    uint32_t h = 2166136261u;
    for (char c : plain)
        h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    // The hash's four bytes go into the field lowest byte first.
    std::array<uint8_t, 4> field = {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                                    static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 24)};
    // A key byte of 0 would leave the text unchanged; flipping the lowest bit of field[0] flips
    // the lowest bit of the XOR, so the key byte becomes 1 instead.
    if (ProtectedKeyByte(field) == 0) field[0] ^= 0x01;
    return field;
}

}  // namespace

uint8_t ProtectedKeyByte(const std::array<uint8_t, 4>& keyField) {
    return static_cast<uint8_t>(keyField[0] ^ keyField[1] ^ keyField[2] ^ keyField[3] ^ 0xA5);
}

bool IsProtectedScript(std::string_view fileBytes) {
    return !fileBytes.empty() && fileBytes[0] == kProtectedMark;
}

std::optional<std::string> UnprotectScript(std::string_view fileBytes) {
    // Bytes without the mark, or with nothing past the 5-byte header, give an empty optional;
    // otherwise bytes 1 to 4 are the key field.
    if (!IsProtectedScript(fileBytes) || fileBytes.size() <= kProtectedHeaderBytes) return {};
    std::array<uint8_t, 4> field;
    for (size_t i = 0; i < field.size(); ++i)
        field[i] = static_cast<uint8_t>(fileBytes[1 + i]);
    std::string plain(fileBytes.substr(kProtectedHeaderBytes));
    XorWith(plain, 0, ProtectedKeyByte(field));
    return plain;
}

std::string ProtectScript(std::string_view plain, const std::array<uint8_t, 4>& keyField) {
    std::string out;
    out.reserve(kProtectedHeaderBytes + plain.size());
    out += kProtectedMark;
    for (uint8_t b : keyField)
        out += static_cast<char>(b);
    out += plain;
    // Only bytes after the header are scrambled; the mark and key field stay readable so that
    // UnprotectScript can derive the same key byte.
    XorWith(out, kProtectedHeaderBytes, ProtectedKeyByte(keyField));
    return out;
}

std::string ProtectScript(std::string_view plain) {
    return ProtectScript(plain, KeyFieldFor(plain));
}

namespace {
// Relaxed loads and stores keep the flag itself free of data races but order no other memory.
std::atomic<bool> directLoadsUnprotect{false};
}  // namespace

bool DirectLoadsUnprotect() {
    return directLoadsUnprotect.load(std::memory_order_relaxed);
}

void SetDirectLoadsUnprotect(bool on) {
    directLoadsUnprotect.store(on, std::memory_order_relaxed);
}

}  // namespace engine
