#include <gtest/gtest.h>

#include "board/charset.h"

namespace kelmo {
namespace {

TEST(Charset, HighBytesBecomeTheirPcGlyphsAndTheRestStays)
{
    struct Case { std::string cp437; std::string utf8; };
    const Case cases[] = {
        {"plain \x1b[1;33m text\r\n", "plain \x1b[1;33m text\r\n"},
        {"\xc9\xcd\xbb", "\u2554\u2550\u2557"},
        {"\xb0\xb1\xb2\xdb", "\u2591\u2592\u2593\u2588"},
        {"\x80\xe9\xff", "\u00c7\u0398\u00a0"},
        {"\xfb\xfe", "\u221a\u25a0"},
    };
    for (const Case &c : cases) EXPECT_EQ(cp437_to_utf8(c.cp437), c.utf8);
    // Every high byte, after ASCII runs of every length around a word's.
    std::string all;
    for (int high = 0x80; high <= 0xFF; ++high)
        all += std::string(high % 18, 'a') + static_cast<char>(high);
    EXPECT_EQ(Utf8ToCp437().push(cp437_to_utf8(all)), all);
}

TEST(Charset, Utf8BecomesThePcSetWholeAndByteByByte)
{
    struct Case { std::string utf8; std::string cp437; };
    const Case cases[] = {
        {"plain \x1b[0m\r\n", "plain \x1b[0m\r\n"},
        {"\u2554\u2550\u2557 \u00e9", "\xc9\xcd\xbb \x82"},
        {"\u263a\U0001F600", "??"},       // not in the set
        {"\xe2\x95x\xff", "?x?"},        // cut short, not UTF-8
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Utf8ToCp437().push(c.utf8), c.cp437) << c.utf8;
        Utf8ToCp437 split;
        std::string got;
        for (char b : c.utf8) got += split.push(std::string_view(&b, 1));
        EXPECT_EQ(got, c.cp437) << c.utf8;
    }
}

}  // namespace
}  // namespace kelmo
