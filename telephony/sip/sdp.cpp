/*
 * Reads and writes the SDP of a call's audio. ParseSdp walks the text line by line and keeps only
 * the first m=audio stream: its port, payload types, telephone-event type and hold state. It takes
 * that stream's IPv4 c= address, or else a session-level one seen before it. CodecPreference turns
 * a list of names into an ordered list of payload types, ChooseCodec picks from it what the offer
 * allows, and MakeSdp writes a description with the codecs and an optional event type.
 */
#include "telephony/sip/sdp.h"

#include <arpa/inet.h>

#include <cstdio>

namespace telephony::sip {
namespace {

// Splits off the next line (ends at "\n", a "\r" before it dropped).
bool NextLine(std::string_view& text, std::string_view& line) {
    // Returns false only when nothing is left. A last line without "\n" is still returned.
    if (text.empty()) return false;
    size_t end = text.find('\n');
    line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

// The next blank-separated word of text.
std::string_view NextWord(std::string_view& text) {
    // Only spaces separate words, so a tab stays inside a word.
    size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    size_t end = text.find(' ');
    std::string_view word = text.substr(0, end);
    // The rest keeps its leading space, which the next call skips.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    return word;
}

// A decimal number of at most 9 digits, or -1.
int Number(std::string_view word) {
    // Nine digits keep the value at or below 999999999, which fits in an int.
    if (word.empty() || word.size() > 9) return -1;
    int value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool IsIpv4(std::string_view text) {
    // 15 characters is the longest dotted IPv4 text. The copy needs its own terminator because
    // inet_pton reads a C string.
    if (text.empty() || text.size() > 15) return false;
    char buffer[16];
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    in_addr addr;
    return inet_pton(AF_INET, buffer, &addr) == 1;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool ParseSdp(std::string_view text, SdpMedia& media) {
    // media is reset first, so nothing from an earlier parse survives a failure.
    media = SdpMedia{};
    std::string sessionAddress;
    std::string mediaAddress;
    bool inAudio = false;
    bool seenAudio = false;
    std::string_view line;
    while (NextLine(text, line)) {
        if (line.size() < 2 || line[1] != '=') continue;
        char type = line[0];
        std::string_view value = line.substr(2);
        if (type == 'm') {
            // Once the audio stream has been seen, every later m= line ends it, so attributes of
            // later streams are ignored.
            if (seenAudio) {
                inAudio = false;  // only the first audio stream counts
                continue;
            }
            std::string_view kind = NextWord(value);
            inAudio = kind == "audio";
            if (!inAudio) continue;
            seenAudio = true;
            // A missing or non-numeric port gives -1, which is rejected at the end.
            media.port = Number(NextWord(value));
            NextWord(value);  // the transport
            for (std::string_view w = NextWord(value); !w.empty(); w = NextWord(value)) {
                int pt = Number(w);
                // Types outside 0-127 are skipped, and at most 32 are kept.
                if (pt >= 0 && pt < 128 && media.payloads.size() < 32) media.payloads.push_back(pt);
            }
        } else if (type == 'c') {
            NextWord(value);  // IN
            std::string_view family = NextWord(value);
            std::string_view addr = NextWord(value);
            size_t slash = addr.find('/');
            addr = addr.substr(0, slash);
            // A "/ttl" suffix is cut off first, and then non-IP4 or unparsable addresses are
            // ignored.
            if (family != "IP4" || !IsIpv4(addr)) continue;
            // An address inside the audio stream wins. Outside it, an address counts as
            // session-level only until the audio stream has been seen.
            if (inAudio) mediaAddress.assign(addr);
            else if (!seenAudio) sessionAddress.assign(addr);
        } else if (type == 'a' && inAudio) {
            if (value == "sendonly" || value == "inactive") media.hold = true;
            if (value.substr(0, 7) != "rtpmap:") continue;
            value.remove_prefix(7);
            int pt = Number(NextWord(value));
            std::string_view encoding = NextWord(value);
            // "telephone-event/" is matched without regard to case, and the clock rate after the
            // slash is not checked. When several such rtpmap lines appear, the last one wins.
            if (pt >= 0 && pt < 128 && encoding.size() >= 16 && EqualsNoCase(encoding.substr(0, 16), "telephone-event/"))
                media.telephoneEvent = pt;
        }
    }
    media.address = !mediaAddress.empty() ? mediaAddress : sessionAddress;
    // Fails without an audio stream, with a port outside 1-65535, or with no usable address, and
    // leaves port at 0.
    if (!seenAudio || media.port <= 0 || media.port > 65535 || media.address.empty()) {
        media.port = 0;
        return false;
    }
    if (media.address == "0.0.0.0") media.hold = true;
    return true;
}

int ChooseCodec(const SdpMedia& media, const std::vector<int>& preference) {
    // Our preference order decides, not the offer's. A preference of PCMU then PCMA, against an
    // offer listing PCMA first, still gives PCMU.
    for (int pt : preference)
        for (int offered : media.payloads)
            if (offered == pt) return pt;
    return -1;
}

std::vector<int> CodecPreference(std::string_view names) {
    std::vector<int> codecs;
    while (!names.empty()) {
        size_t comma = names.find(',');
        std::string_view name = names.substr(0, comma);
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        // Unknown names and repeats are skipped, so "pcmu,PCMA,pcmu" gives PCMU then PCMA.
        int pt = EqualsNoCase(name, "PCMA") ? kPayloadPcma : EqualsNoCase(name, "PCMU") ? kPayloadPcmu : -1;
        bool dup = false;
        for (int c : codecs) dup = dup || c == pt;
        if (pt >= 0 && !dup) codecs.push_back(pt);
    }
    // An empty or all-unknown list falls back to PCMA then PCMU.
    if (codecs.empty()) codecs = {kPayloadPcma, kPayloadPcmu};
    return codecs;
}

std::string MakeSdp(const std::string& address, int port, const std::vector<int>& codecs, int events,
                    uint64_t sessionId, uint64_t version) {
    char head[256];
    // The origin and the connection line both carry address, and the m= line lists codecs in
    // preference order followed by the event type.
    std::snprintf(head, sizeof head, "v=0\r\no=windrelle %llu %llu IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\nm=audio %d RTP/AVP",
                  static_cast<unsigned long long>(sessionId), static_cast<unsigned long long>(version), address.c_str(),
                  address.c_str(), port);
    std::string sdp = head;
    for (int pt : codecs) sdp += " " + std::to_string(pt);
    if (events >= 0) sdp += " " + std::to_string(events);
    sdp += "\r\n";
    // Any codec other than kPayloadPcma gets the PCMU rtpmap line.
    for (int pt : codecs) sdp += pt == kPayloadPcma ? "a=rtpmap:8 PCMA/8000\r\n" : "a=rtpmap:0 PCMU/8000\r\n";
    if (events >= 0) {
        sdp += "a=rtpmap:" + std::to_string(events) + " telephone-event/8000\r\n";
        // The range 0-15 offers the sixteen key events that EventKey maps.
        sdp += "a=fmtp:" + std::to_string(events) + " 0-15\r\n";
    }
    sdp += "a=ptime:20\r\na=sendrecv\r\n";
    return sdp;
}

}  // namespace telephony::sip
