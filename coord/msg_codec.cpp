// Encoding and decoding of values and messages.
#include "coord/msg_codec.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/map_registry.h"

namespace coord {

using engine::TagVar;

namespace {

// Turns script values and queue messages into byte strings and back. Each value is a one-byte kind
// followed by its payload: four little-endian bytes for an integer, the eight bytes of a double, a
// four-byte length before text, and for a map a four-byte entry count followed by alternating key
// and value encodings, nested at most kMaxMapDepth deep. A message is a 'W' marker, a count byte,
// the sender line, the type and the fields, and EncodeStored puts depositor and sender texts in
// front of it, which SplitStored separates again. The decoders advance a shared position and
// answer false on short or unknown input.
enum Kind : char { kNull = 'N', kInt = 'I', kFloat = 'F', kText = 'S', kMap = 'M' };

// Least significant byte first: 0x01020304 is written as the bytes 04 03 02 01.
void PutU32(uint32_t v, std::string& out) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void PutU64(uint64_t v, std::string& out) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// On too few bytes this answers false and leaves pos where it was.
bool GetU32(std::string_view in, size_t& pos, uint32_t& v) {
    if (in.size() - pos < 4 || pos > in.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    pos += 4;
    return true;
}

bool GetU64(std::string_view in, size_t& pos, uint64_t& v) {
    if (pos > in.size() || in.size() - pos < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    pos += 8;
    return true;
}

// The bit pattern is copied as it is, so decoding gives back exactly the same double.
void PutFloat(double d, std::string& out) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    PutU64(bits, out);
}

void PutText(std::string_view text, std::string& out) {
    PutU32(static_cast<uint32_t>(text.size()), out);
    out.append(text);
}

void Encode(const TagVar& value, std::string& out, int depth);

// Past the depth limit, or when the handle's keys cannot be listed, the map is written as a single
// null, so a map nested inside itself still ends.
void EncodeMap(int handle, std::string& out, int depth) {
    engine::TagMapObject& maps = engine::TagMapObject::Instance();
    std::vector<engine::TagMapKey> keys;
    if (depth >= kMaxMapDepth || maps.KeyList(handle, keys) < 0) {
        out.push_back(kNull);
        return;
    }
    out.push_back(kMap);
    // The entry count is known only after skipped keys and vanished elements have been passed, so
    // four zero bytes are reserved here and overwritten at the end with the number actually
    // written.
    const size_t countAt = out.size();
    PutU32(0, out);
    uint32_t written = 0;
    TagVar key;
    for (const engine::TagMapKey& k : keys) {
        // Keys that are maps are left out and do not count.
        if (k.kind == engine::kTypeMap) continue;
        k.StoreInto(key);
        const TagVar* element = maps.ElementForRead(handle, key);
        if (element == nullptr) continue;
        Encode(key, out, depth + 1);
        Encode(*element, out, depth + 1);
        ++written;
    }
    for (int i = 0; i < 4; ++i)
        out[countAt + i] = static_cast<char>((written >> (8 * i)) & 0xff);
}

void Encode(const TagVar& value, std::string& out, int depth) {
    switch (value.Type()) {
        case engine::kTypeInt:
            out.push_back(kInt);
            // Only 32 bits are kept and decoding reads them back as signed, so -1 travels as FF FF
            // FF FF and comes back as -1.
            PutU32(static_cast<uint32_t>(value.IntField()), out);
            return;
        case engine::kTypeFloat:
            out.push_back(kFloat);
            PutFloat(value.FloatField(), out);
            return;
        case engine::kTypeString:
            out.push_back(kText);
            PutText(value.Bytes(), out);
            return;
        case engine::kTypeMap:
            EncodeMap(value.MapHandle(), out, depth);
            return;
        default:
            out.push_back(kNull);
            return;
    }
}

// On false, pos stays where reading stopped and out may hold part of a value.
bool Decode(std::string_view in, size_t& pos, TagVar& out, int depth) {
    if (pos >= in.size()) return false;
    const char kind = in[pos++];
    switch (kind) {
        case kNull:
            out.SetNull();
            return true;
        case kInt: {
            uint32_t v;
            if (!GetU32(in, pos, v)) return false;
            out.SetInt(static_cast<int32_t>(v));
            return true;
        }
        case kFloat: {
            uint64_t bits;
            if (!GetU64(in, pos, bits)) return false;
            double d;
            std::memcpy(&d, &bits, sizeof d);
            out.SetFloat(d);
            return true;
        }
        case kText: {
            uint32_t n;
            // The length is compared with the bytes that remain, so a length larger than the rest
            // of the input fails instead of reading past its end.
            if (!GetU32(in, pos, n) || in.size() - pos < n) return false;
            out.SetBytes(in.data() + pos, n);
            pos += n;
            return true;
        }
        case kMap: {
            uint32_t n;
            if (depth >= kMaxMapDepth || !GetU32(in, pos, n)) return false;
            engine::TagMapObject& maps = engine::TagMapObject::Instance();
            // The new map is put into out before its entries are read, so after a failure out
            // keeps the partly filled map.
            out.SetMap(maps.Create());
            const int handle = out.MapHandle();
            TagVar key;
            for (uint32_t i = 0; i < n; ++i) {
                TagVar value;
                const bool ok = Decode(in, pos, key, depth + 1) &&
                                Decode(in, pos, value, depth + 1);
                if (ok) {
                    TagVar* element = maps.ElementForWrite(handle, key);
                    if (element != nullptr) element->Assign(value);
                }
                if (value.Type() == engine::kTypeMap) value.SetNull();
                if (key.Type() == engine::kTypeMap) key.SetNull();
                if (!ok) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

void EncodeValue(const TagVar& value, std::string& out) { Encode(value, out, 0); }

bool DecodeValue(std::string_view in, size_t& pos, TagVar& out) {
    return Decode(in, pos, out, 0);
}

void EncodeMessage(const TagMsgFields& message, std::string& out) {
    out.push_back('W');
    // The count takes one byte, and DecodeMessage turns down any count above kMaxFields.
    out.push_back(static_cast<char>(message.count));
    PutU32(static_cast<uint32_t>(message.senderLine), out);
    EncodeValue(message.type, out);
    for (int i = 0; i < message.count; ++i)
        EncodeValue(message.fields[i], out);
}

bool DecodeMessage(std::string_view in, TagMsgFields& out) {
    size_t pos = 0;
    // count grows only as each field is decoded, so after a failure it counts only the complete
    // fields.
    out.count = 0;
    // Six bytes cover the marker, the count byte and the four sender bytes, so the sender read
    // that follows always finds its bytes.
    if (in.size() < 6 || in[0] != 'W') return false;
    const int count = static_cast<unsigned char>(in[1]);
    if (count > TagMsgFields::kMaxFields) return false;
    pos = 2;
    uint32_t sender;
    GetU32(in, pos, sender);
    out.senderLine = static_cast<int32_t>(sender);
    if (!DecodeValue(in, pos, out.type)) return false;
    for (int i = 0; i < count; ++i) {
        if (!DecodeValue(in, pos, out.fields[i])) return false;
        out.count = i + 1;
    }
    return true;
}

std::string EncodeStored(std::string_view depositor, std::string_view sender,
                         const TagMsgFields& message) {
    std::string out;
    out.reserve(depositor.size() + sender.size() + 64);
    out.append(depositor);
    out.push_back(kStoredSeparator);
    out.append(sender);
    out.push_back(kStoredSeparator);
    EncodeMessage(message, out);
    return out;
}

// The input is split at the first two separators, so the body may contain separators but the
// depositor and the sender may not. The three views point into stored and live only as long as it
// does.
bool SplitStored(std::string_view stored, StoredParts& parts) {
    const size_t first = stored.find(kStoredSeparator);
    if (first == std::string_view::npos) return false;
    const size_t second = stored.find(kStoredSeparator, first + 1);
    if (second == std::string_view::npos) return false;
    parts.depositor = stored.substr(0, first);
    parts.sender = stored.substr(first + 1, second - first - 1);
    parts.body = stored.substr(second + 1);
    return true;
}

}  // namespace coord
