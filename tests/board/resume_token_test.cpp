// A browser session's resume token: 128 random bits as 32 hex digits, only
// its digest kept and matched in constant time; the head that carries it
// at the start of a web line, read off wherever the bytes are split.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "board/link/resume_token.h"
#include "board/net/resume_head.h"

namespace kelmo {
namespace {

using namespace std::string_literals;

TEST(ResumeToken, OnlyTheTokenIssuedLastMatches)
{
    ResumeToken token;
    EXPECT_FALSE(token.matches("0123456789abcdef0123456789abcdef")) << "none issued yet";
    EXPECT_EQ(token.digest_text(), "");
    auto first = token.issue();
    ASSERT_TRUE(first) << first.problem();
    EXPECT_TRUE(token_form(*first)) << *first;
    EXPECT_TRUE(token.matches(*first));
    // Found by its digest, which does not hold the token.
    EXPECT_EQ(token.digest_text(), token_digest_text(*first));
    EXPECT_EQ(token.digest_text().size(), 64u);
    EXPECT_EQ(token.digest_text().find(*first), std::string::npos);

    std::string upper = *first;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string off_by_one = *first;
    off_by_one.back() = off_by_one.back() == '0' ? '1' : '0';
    for (const std::string &other : {std::string(), first->substr(1), *first + "0", off_by_one,
                                     upper == *first ? off_by_one : upper, token.digest_text()})
        EXPECT_FALSE(token.matches(other)) << other;

    auto second = token.issue();
    ASSERT_TRUE(second) << second.problem();
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(token.matches(*second));
    EXPECT_FALSE(token.matches(*first)) << "a token spent at a return";
}

TEST(ResumeHead, TheTokenIsTakenOffTheStartWhereverTheBytesAreSplit)
{
    const std::string token = "00112233445566778899aabbccddeeff";
    const std::string stream = resume_head(token) + "\x1b[2JName: ";
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        ResumeHeadReader reader;
        auto a = reader.push(stream.substr(0, cut));
        auto b = reader.push(stream.substr(cut));
        EXPECT_EQ(a.token + b.token, token) << "cut at " << cut;
        EXPECT_EQ(a.bytes + b.bytes + reader.finish(), "\x1b[2JName: ") << "cut at " << cut;
    }
}

TEST(ResumeHead, AnythingElseIsScreenAsItCame)
{
    const std::string token = "00112233445566778899aabbccddeeff";
    struct Case { const char *what; std::string stream; };
    const Case cases[] = {
        {"no head", "\x1b[2JName: "},
        {"a NUL, then screen", "\0\0\x1b[H"s},
        {"a head later on", "Hi" + resume_head(token)},
        {"a token of capitals", resume_head("00112233445566778899AABBCCDDEEFF")},
        {"a token too short", resume_head(token.substr(1)) + "x"},
        {"a token too long", resume_head(token + "0")},
        {"a head cut short at the end", resume_head(token).substr(0, 20)},
    };
    for (const Case &c : cases) {
        // Byte by byte, the way it may come at worst.
        ResumeHeadReader reader;
        std::string token_got, bytes;
        for (char byte : c.stream) {
            auto taken = reader.push(std::string(1, byte));
            token_got += taken.token;
            bytes += taken.bytes;
        }
        bytes += reader.finish();
        EXPECT_EQ(token_got, "") << c.what;
        EXPECT_EQ(bytes, c.stream) << c.what;
    }
    // Only the line's very start: a second head is screen.
    ResumeHeadReader reader;
    EXPECT_EQ(reader.push(resume_head(token)).token, token);
    auto again = reader.push(resume_head(token));
    EXPECT_EQ(again.token, "");
    EXPECT_EQ(again.bytes, resume_head(token));
}

}  // namespace
}  // namespace kelmo
