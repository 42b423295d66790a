// Text to fax: the T.4 code table and its file, coded rows decoded by libtiff (tiffcp), the
// pages Txt2FaxFile draws with resources built from GNU Unifont, the file layouts and the
// failure results, and recognising fax files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/fax_code.h"
#include "media/fax_file.h"
#include "media/fax_page.h"
#include "media/fax_resources.h"
#include "media/txt2fax.h"
#include "tests/app/temp_dir.h"

namespace {

using media::kFaxRowBytes;
using media::kFaxRowPixels;

std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Get32(const std::string& d, size_t at) {
    return static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8 |
           static_cast<uint8_t>(d[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24;
}
uint32_t Get16(const std::string& d, size_t at) {
    return static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8;
}

// A little-endian TIFF's tag values (the first value of each, or every value of an array of
// shorts or longs).
std::vector<uint32_t> TagValues(const std::string& d, uint32_t tag) {
    const uint32_t ifd = Get32(d, 4);
    for (uint32_t k = 0; k < Get16(d, ifd); ++k) {
        const size_t e = ifd + 2 + k * 12;
        if (Get16(d, e) != tag) continue;
        const uint32_t type = Get16(d, e + 2), count = Get32(d, e + 4);
        const uint32_t size = type == 3 ? 2 : 4;
        const size_t base = size * count <= 4 ? e + 8 : Get32(d, e + 8);
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < count; ++i) v.push_back(size == 2 ? Get16(d, base + i * 2) : Get32(d, base + i * 4));
        return v;
    }
    return {};
}

// The rows of a fax TIFF as libtiff decodes them (tiffcp to an uncompressed copy), each
// kFaxRowBytes bytes, most significant bit leftmost, 1 = black. Empty when libtiff refuses.
std::vector<std::string> DecodeWithLibtiff(const std::string& tif) {
    const std::string plain = tif + ".plain.tif";
    const std::string cmd = "tiffcp -c none '" + tif + "' '" + plain + "' 2>tiffcp.err";
    if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(plain)) return {};
    const std::string d = ReadFile(plain);
    EXPECT_EQ(TagValues(d, 256).at(0), static_cast<uint32_t>(kFaxRowPixels));
    const bool reversed = !TagValues(d, 266).empty() && TagValues(d, 266)[0] == 2;
    std::string image;
    const auto offsets = TagValues(d, 273), counts = TagValues(d, 279);
    for (size_t s = 0; s < offsets.size(); ++s) image += d.substr(offsets[s], counts[s]);
    if (reversed) {
        for (char& c : image) {
            uint8_t b = static_cast<uint8_t>(c), r = 0;
            for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
            c = static_cast<char>(r);
        }
    }
    std::vector<std::string> rows;
    for (size_t at = 0; at + kFaxRowBytes <= image.size(); at += kFaxRowBytes) rows.push_back(image.substr(at, kFaxRowBytes));
    EXPECT_EQ(rows.size(), TagValues(d, 257).at(0));
    return rows;
}

bool Pixel(const std::string& row, int x) {
    return ((static_cast<uint8_t>(row[static_cast<size_t>(x / 8)]) >> (7 - x % 8)) & 1) != 0;
}

TEST(FaxCode, TheStandardTableIsPrefixFreeForEachColour) {
    const media::FaxCodeTable& t = media::FaxCodeTable::Standard();
    for (bool black : {false, true}) {
        std::vector<media::FaxCode> codes;
        for (int i = 0; i < media::kFaxCodeRecords; ++i) codes.push_back(t.Code(i, black));
        codes.push_back(t.Eol());
        for (size_t i = 0; i < codes.size(); ++i) {
            for (size_t j = 0; j < codes.size(); ++j) {
                if (i == j) continue;
                const media::FaxCode& a = codes[i];
                const media::FaxCode& b = codes[j];
                ASSERT_GT(a.length, 0);
                if (a.length > b.length) continue;
                EXPECT_NE(b.bits >> (b.length - a.length), a.bits) << "colour " << black << ": " << i << " prefixes " << j;
            }
        }
    }
}

class FaxFiles : public TempDirTest {};

TEST_F(FaxFiles, TheCodeFileReadsBackAndBrokenFilesAreRefused) {
    const std::string bytes = media::FaxCodeTable::Standard().Serialize();
    ASSERT_EQ(bytes.size(), 2 + 92 * media::kFaxCodeRecordBytes);
    EXPECT_EQ(Get16(bytes, 0), 91u);
    // Record 1 white: run 1, code 000111 (6 bits).
    EXPECT_EQ(bytes.substr(2 + 38, 12), std::string("\x01\x00\x06\x00\x03\x00\x00\x00\x00\x01\x01\x01", 12));
    WriteAll("huffman.cod", bytes);
    media::FaxCodeTable t;
    ASSERT_TRUE(t.Load("huffman.cod"));
    EXPECT_EQ(t.Serialize(), bytes);

    const struct {
        const char* what;
        std::string data;
    } broken[] = {
        {"empty", ""},
        {"short", bytes.substr(0, bytes.size() - 1)},
        {"too few records", std::string("\x5A\x00", 2) + bytes.substr(2)},
        {"a code of 17 bits", bytes.substr(0, 2 + 4) + "\x11" + bytes.substr(2 + 5)},
        {"a code of no bits", bytes.substr(0, 2 + 4) + std::string(1, '\0') + bytes.substr(2 + 5)},
    };
    for (const auto& b : broken) {
        WriteAll("bad.cod", b.data);
        EXPECT_FALSE(t.Load("bad.cod")) << b.what;
    }
    EXPECT_FALSE(t.Load("missing.cod"));
}

// Every white and black run length, terminating and make-up codes alike, as libtiff reads it.
TEST_F(FaxFiles, EveryRunLengthDecodesWithLibtiff) {
    std::vector<std::string> rows;
    auto add = [&rows](int white, int black) {
        std::string row(kFaxRowBytes, '\0');
        for (int x = white; x < white + black; ++x) row[static_cast<size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
        rows.push_back(row);
    };
    for (int w = 0; w <= kFaxRowPixels; ++w) add(w, kFaxRowPixels - w);
    for (int b = 1; b < 80; ++b) add(100, b);  // short black runs between white ones
    media::FaxPageFile page(media::FaxCodeTable::Standard(), true);
    ASSERT_TRUE(page.Create("runs.tif"));
    for (const std::string& r : rows) page.AddRow(reinterpret_cast<const uint8_t*>(r.data()));
    ASSERT_TRUE(page.Finish());
    const std::vector<std::string> decoded = DecodeWithLibtiff("runs.tif");
    ASSERT_EQ(decoded.size(), rows.size()) << ReadAll("tiffcp.err");
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(decoded[i], rows[i]) << "row " << i;
    EXPECT_EQ(ReadAll("tiffcp.err"), "");
    EXPECT_EQ(media::FaxFilePages("runs.tif"), 1);
}

// Resources built once from GNU Unifont for the whole suite.
class Txt2Fax : public TempDirTest {
  protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/windrelle_faxres_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        resDir_ = std::string(tmpl) + "/";
        std::string error;
        ASSERT_TRUE(media::BuildFaxResources(resDir_, media::kUnifontHex, error)) << error;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(resDir_, ec);
    }

    int Convert(const std::string& text, const std::string& fax, const std::string& dir = resDir_) {
        WriteAll("in.txt", text);
        return media::TagTxtCvtFax(dir).Convert("in.txt", fax);
    }
    // The 16 glyph rows of a character of a font file.
    static std::string Glyph(const char* font, size_t index, size_t bytes) {
        return ReadAll(resDir_ + font).substr(index * bytes, bytes);
    }
    // Whether decoded rows [top, top+16) at pixel x show the glyph (width 8 or 16) doubled.
    static void ExpectGlyph(const std::vector<std::string>& rows, size_t top, int x, const std::string& glyph, int width) {
        const int rowBytes = width / 8;
        for (int r = 0; r < 16; ++r) {
            for (int b = 0; b < width; ++b) {
                const bool bit = ((static_cast<uint8_t>(glyph[static_cast<size_t>(r * rowBytes + b / 8)]) >> (7 - b % 8)) & 1) != 0;
                ASSERT_EQ(Pixel(rows[top + static_cast<size_t>(r)], x + 2 * b), bit) << "row " << r << " bit " << b;
                ASSERT_EQ(Pixel(rows[top + static_cast<size_t>(r)], x + 2 * b + 1), bit);
            }
        }
    }

    static inline std::string resDir_;
};

TEST_F(Txt2Fax, AsciiAndGbkCharactersAppearWhereTheGeometrySays) {
    // "中文" in GBK, a tab, then ASCII; a second line of ASCII.
    ASSERT_EQ(Convert("H1\n\xD6\xD0\xCE\xC4\tAB\r\n", "page.tif"), 0);
    const std::vector<std::string> rows = DecodeWithLibtiff("page.tif");
    ASSERT_EQ(rows.size(), 34u) << ReadAll("tiffcp.err");
    EXPECT_EQ(ReadAll("tiffcp.err"), "");
    ExpectGlyph(rows, 0, 120, Glyph("asc16", 'H', 16), 8);
    ExpectGlyph(rows, 0, 136, Glyph("asc16", '1', 16), 8);
    ExpectGlyph(rows, 17, 120, Glyph("hzk16", (0xD6 - 0xA1) * 94 + (0xD0 - 0xA1), 32), 16);
    ExpectGlyph(rows, 17, 152, Glyph("hzk16", (0xCE - 0xA1) * 94 + (0xC4 - 0xA1), 32), 16);
    ExpectGlyph(rows, 17, 184 + 64, Glyph("asc16", 'A', 16), 8);  // after four spaces
    // Nothing left of the first cell, nothing in the blank rows, a glyph that is not blank.
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int x = 0; x < 120; ++x) ASSERT_FALSE(Pixel(rows[r], x)) << r;
    }
    EXPECT_EQ(rows[16], std::string(kFaxRowBytes, '\0'));
    EXPECT_EQ(rows[33], std::string(kFaxRowBytes, '\0'));
    EXPECT_NE(Glyph("hzk16", (0xD6 - 0xA1) * 94 + (0xD0 - 0xA1), 32), std::string(32, '\0'));

    // The same text as UTF-16 gives the same page.
    ASSERT_EQ(Convert(std::string("\xFF\xFEH\0" "1\0\n\0\x2D\x4E\x87\x65\t\0A\0B\0\r\0\n\0", 22), "utf16.tif"), 0);
    EXPECT_EQ(DecodeWithLibtiff("utf16.tif"), rows);
}

TEST_F(Txt2Fax, LayoutsAndTheHeaderFields) {
    // An empty text: the initial end-of-line and the end of page only.
    ASSERT_EQ(Convert("", "Empty.TiF"), 0);
    const std::string eop("\x00\x08\x80\x00\x08\x80\x00\x08\x80", 9);
    std::string tif = ReadAll("Empty.TiF");
    ASSERT_EQ(tif.size(), 238u + 2 + 9);
    EXPECT_EQ(tif.substr(0, 4), std::string("II*\0", 4));
    EXPECT_EQ(tif.substr(238), std::string("\x00\x80", 2) + eop);
    EXPECT_EQ(TagValues(tif, 257), std::vector<uint32_t>{0});
    EXPECT_EQ(TagValues(tif, 279), std::vector<uint32_t>{11});
    EXPECT_EQ(TagValues(tif, 297), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(Get32(tif, 218), 0u);
    EXPECT_EQ(tif.substr(222, 16), tif.substr(8, 16));

    // An empty line: 17 all-white rows of 24 bytes each.
    ASSERT_EQ(Convert("\n", "blank.tif"), 0);
    tif = ReadAll("blank.tif");
    ASSERT_EQ(tif.size(), 238u + 2 + 17 * 24 + 9);
    EXPECT_EQ(TagValues(tif, 257), std::vector<uint32_t>{17});
    EXPECT_EQ(TagValues(tif, 278), std::vector<uint32_t>{17});
    const std::string whiteRow = tif.substr(240, 24);
    for (int r = 1; r < 17; ++r) EXPECT_EQ(tif.substr(240 + 24 * static_cast<size_t>(r), 24), whiteRow);
    // make-up 1728 (010011011), terminating 0 (00110101), fill, end-of-line; sent least
    // significant bit first.
    EXPECT_EQ(whiteRow, std::string("\xB2\x59\x01", 3) + std::string(19, '\0') + std::string("\x00\x80", 2));
    EXPECT_EQ(DecodeWithLibtiff("blank.tif").size(), 17u);

    // The raw layout for any other name.
    ASSERT_EQ(Convert("\n", "blank.fax"), 0);
    const std::string raw = ReadAll("blank.fax");
    ASSERT_EQ(raw.size(), 2048u + 2 + 17 * 24 + 9);
    EXPECT_EQ(raw.substr(0, 16), std::string("BIT  FAX\x30\x01\0\0\0\0\0\0", 16));
    EXPECT_EQ(Get32(raw, 16), 0u);
    EXPECT_EQ(Get32(raw, 20), raw.size() - 2048);
    EXPECT_EQ(Get32(raw, 24), 2048u);
    EXPECT_EQ(raw.substr(28, 2048 - 28), std::string(2048 - 28, '\0'));
    EXPECT_EQ(raw.substr(2048), tif.substr(238));
    EXPECT_EQ(media::FaxFilePages("blank.fax"), -1);  // not what a fax channel sends

    // A line longer than 215 bytes is read in two pieces; what does not fit is not drawn.
    ASSERT_EQ(Convert(std::string(300, 'W') + "\n", "long.tif"), 0);
    const std::vector<std::string> rows = DecodeWithLibtiff("long.tif");
    ASSERT_EQ(rows.size(), 34u);
    ExpectGlyph(rows, 0, 120 + 99 * 16, Glyph("asc16", 'W', 16), 8);  // the last whole cell
    for (int x = 120 + 100 * 16; x < kFaxRowPixels; ++x) EXPECT_FALSE(Pixel(rows[5], x)) << x;
}

TEST_F(Txt2Fax, FailureResults) {
    const std::string res = resDir_;
    std::filesystem::create_directory("partial");
    std::filesystem::copy_file(res + "huffman.cod", "partial/huffman.cod");
    std::filesystem::create_directory("nohzk");
    std::filesystem::copy_file(res + "huffman.cod", "nohzk/huffman.cod");
    std::filesystem::copy_file(res + "asc16", "nohzk/asc16");
    const struct {
        const char* what;
        std::string text, fax, dir;
        int result;
    } cases[] = {
        {"no code table", "a\n", "a.tif", "nowhere/", media::kTxtFaxNoCodeTable},
        {"no fonts", "a\n", "a.tif", "partial", media::kTxtFaxNoFont},
        {"no hzk16", "a\n", "a.tif", "nohzk\\", media::kTxtFaxNoFont},
        {"UTF-8 with its mark", "\xEF\xBB\xBFHello\n", "a.tif", res, media::kTxtFaxBadText},
        {"a byte 0x80 .. 0x9F", "Hello \x85\x40\n", "a.tif", res, media::kTxtFaxBadText},
        {"fax file not creatable", "a\n", "no/such/dir/a.tif", res, media::kTxtFaxBadText},
        {"backslash directory, no hzk16f", "a\n", "a.tif", res.substr(0, res.size() - 1) + "\\", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Convert(c.text, c.fax, c.dir), c.result) << c.what;
    }
    EXPECT_EQ(media::TagTxtCvtFax(res).Convert("missing.txt", "m.tif"), media::kTxtFaxBadText);
    EXPECT_FALSE(Exists("m.tif"));
}

TEST_F(FaxFiles, OnlyFaxTiffFilesAreFaxFiles) {
    media::FaxPageFile page(media::FaxCodeTable::Standard(), true);
    ASSERT_TRUE(page.Create("ok.tif"));
    ASSERT_TRUE(page.Finish());
    const std::string ok = ReadAll("ok.tif");
    EXPECT_EQ(media::FaxFilePages("ok.tif"), 1);
    std::string wide = ok;
    wide[26 + 12 + 8] = 0;  // ImageWidth 1728 -> 1536
    std::string loop = ok;
    loop[218] = 24;  // the next directory is the first again
    const struct {
        const char* what;
        std::string data;
    } bad[] = {
        {"junk", "II*\0fax"}, {"truncated", ok.substr(0, 230)}, {"odd width", wide}, {"a loop", loop},
        {"strip past the end", ok.substr(0, 240)},
    };
    for (const auto& b : bad) {
        WriteAll("bad.tif", b.data);
        EXPECT_EQ(media::FaxFilePages("bad.tif"), -1) << b.what;
    }
}

}  // namespace
