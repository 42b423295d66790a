/*
 * Checks the protected script format: a 0x01 mark, four key bytes, then every text byte XORed with
 * one byte derived from those four. Unprotecting reverses this, and input not in that form is
 * rejected.
 */
#include "engine/protected_script.h"

#include <gtest/gtest.h>

namespace {

TEST(ProtectedScript, LayoutAndKeyByte) {
    // Key byte = 0x12 ^ 0x34 ^ 0x56 ^ 0x78 ^ 0xA5 = 0xAD.
    std::string bytes = engine::ProtectScript("AB\n", {0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(bytes, std::string("\x01\x12\x34\x56\x78") + char('A' ^ 0xAD) + char('B' ^ 0xAD) +
                         char('\n' ^ 0xAD));
    EXPECT_EQ(engine::UnprotectScript(bytes), "AB\n");
}

TEST(ProtectedScript, RoundTripHidesTheText) {
    for (std::string plain : {std::string("x = 1\r\n"), std::string("\x01starts with the mark"),
                              std::string("\xC4\xE3\xBA\xC3\0zero", 10), std::string(5000, ' ')}) {
        std::string bytes = engine::ProtectScript(plain);
        // The 5 extra bytes are the mark and the four key bytes.
        ASSERT_EQ(bytes.size(), plain.size() + 5);
        EXPECT_TRUE(engine::IsProtectedScript(bytes));
        EXPECT_NE(bytes.substr(5), plain);
        // Called without a key, ProtectScript still gives the same bytes for the same text.
        EXPECT_EQ(bytes, engine::ProtectScript(plain)) << "the same text gives the same file";
        EXPECT_EQ(engine::UnprotectScript(bytes), plain);
    }
}

TEST(ProtectedScript, NotProtectedOrTruncated) {
    // Rejected inputs: empty, no mark, the mark alone, and a five-byte header with no text after
    // it.
    for (std::string bytes : {std::string(), std::string("x = 1"), std::string(1, '\x01'),
                              std::string("\x01\x00\x00\x00\x00", 5)}) {
        EXPECT_FALSE(engine::UnprotectScript(bytes)) << bytes.size();
    }
}

}  // namespace
