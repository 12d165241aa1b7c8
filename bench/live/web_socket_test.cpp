// The benchmarks' WebSocket caller: upgrade answers checked, and a
// server's frames decoded however the bytes are split.
#include "bench/live/web_socket.h"

#include <gtest/gtest.h>

#include <random>

namespace kelmo::bench {
namespace {

// A server's frame: unmasked, the length in its shortest form.
std::string server_frame(unsigned char opcode, const std::string &payload)
{
    std::string out(1, static_cast<char>(0x80 | opcode));
    const uint64_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n < 65536) {
        out += '\x7e';
        out += static_cast<char>(n >> 8), out += static_cast<char>(n);
    } else {
        out += '\x7f';
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(n >> shift);
    }
    return out + payload;
}

TEST(WebSocket, UpgradeIsAcceptedOnlyWithTheKeysAnswer)
{
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";  // the protocol's own example
    EXPECT_EQ(web_socket_accept(key), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                             "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    EXPECT_TRUE(upgrade_accepted(head, key));
    EXPECT_FALSE(upgrade_accepted(head, new_key()));
    EXPECT_FALSE(upgrade_accepted("HTTP/1.1 403 Forbidden\r\n\r\n", key));
    EXPECT_EQ(new_key().size(), 24u);
    EXPECT_NE(upgrade_request(8080, key).find("\r\nOrigin: http://127.0.0.1:8080\r\n"), std::string::npos);
}

// Payloads of 0, 125, 126 (a 16-bit length), 65535 and 70000 bytes (a
// 64-bit length), then a close: split anywhere, the same text and the end.
TEST(WebSocket, FramesDecodeTheSameHoweverSplit)
{
    std::string stream, payloads;
    for (size_t n : {0, 125, 126, 65535, 70000}) {
        std::string payload(n, '\0');
        for (size_t i = 0; i < n; ++i) payload[i] = static_cast<char>('a' + (i * 7 + n) % 26);
        stream += server_frame(2, payload);
        payloads += payload;
    }
    stream += server_frame(8, "\x03\xe8");
    const auto decode = [&](const std::vector<size_t> &cuts) {
        FrameDecoder d;
        std::string text;
        size_t at = 0;
        FrameDecoder::State state = FrameDecoder::State::open;
        for (size_t cut : cuts) {
            state = d.push(std::string_view(stream).substr(at, cut - at), text);
            at = cut;
        }
        EXPECT_EQ(state, FrameDecoder::State::closed);
        EXPECT_EQ(d.frames(), 6);
        EXPECT_TRUE(text == payloads) << "text of " << text.size() << " bytes";
    };
    decode({stream.size()});
    for (size_t cut = 1; cut < 300; ++cut) decode({cut, stream.size()});  // within the first heads
    std::vector<size_t> every;
    for (size_t at = 1; at <= stream.size(); ++at) every.push_back(at);
    decode(every);
    std::mt19937 random(7);
    std::vector<size_t> pieces;
    for (size_t at = 0; at < stream.size();) pieces.push_back(at = std::min(stream.size(), at + 1 + random() % 20000));
    decode(pieces);
}

TEST(WebSocket, FramesNoServerSendsBreakTheStream)
{
    for (const std::string &bad : {client_frame("masked"), std::string("\xc2\x01x")}) {  // masked; a reserved bit
        FrameDecoder d;
        std::string text;
        EXPECT_EQ(d.push(server_frame(2, "ok") + bad + server_frame(2, "late"), text), FrameDecoder::State::broken);
        EXPECT_EQ(text, "ok");
    }
}

TEST(WebSocket, ACallersFrameIsMasked)
{
    const std::string frame = client_frame("\x1b[1;4R", 0x01020304);
    ASSERT_EQ(frame_size(frame), frame.size());
    ASSERT_EQ(frame.substr(0, 6), std::string("\x82\x86\x01\x02\x03\x04", 6));
    std::string unmasked;
    for (size_t i = 6; i < frame.size(); ++i) unmasked += static_cast<char>(frame[i] ^ (1 + (i - 6) % 4));
    EXPECT_EQ(unmasked, "\x1b[1;4R");
    EXPECT_EQ(frame_size(client_frame(std::string(200, 'k'))), 2u + 2 + 4 + 200);
    EXPECT_EQ(frame_size(frame.substr(0, frame.size() - 1)), 0u);
}

}  // namespace
}  // namespace kelmo::bench
