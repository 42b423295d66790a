// Messages and values as bytes, for queues and memories kept outside the process.
//
// A stored message is "DEPOSITOR\x1eSENDER\x1e" followed by the message's own bytes: the
// server instance that put it where it lies (an ACD entry goes with it when that server
// stops beating), the server instance of its sender line, then the count, the sender line,
// the type and the fields 0 .. count - 1. A value is a kind byte and its data: NULL,
// integer, float, text (any bytes), or a map with its integer, text and float keys and
// their values (a map travels as a copy of its entries; entries keyed by a map, and maps
// nested deeper than kMaxMapDepth, are not carried). A function value travels as NULL.
// Numbers are little-endian. Decoding never trusts the bytes: a short or unknown input
// gives false and leaves what it could not read empty.
#pragma once

#include <string>
#include <string_view>

#include "coord/msg_list.h"
#include "engine/tag_var.h"

namespace coord {

inline constexpr char kStoredSeparator = '\x1e';
inline constexpr int kMaxMapDepth = 16;

void EncodeValue(const engine::TagVar& value, std::string& out);
// Reads one value at in[pos..], moving pos past it.
bool DecodeValue(std::string_view in, size_t& pos, engine::TagVar& out);

// The message's own bytes (without the server names).
void EncodeMessage(const TagMsgFields& message, std::string& out);
bool DecodeMessage(std::string_view in, TagMsgFields& out);

// A stored message: "depositor\x1esender\x1e" + the message's bytes.
std::string EncodeStored(std::string_view depositor, std::string_view sender,
                         const TagMsgFields& message);
struct StoredParts {
    std::string_view depositor;
    std::string_view sender;
    std::string_view body;
};
bool SplitStored(std::string_view stored, StoredParts& parts);

}  // namespace coord
