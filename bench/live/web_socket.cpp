#include "bench/live/web_socket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <random>

namespace kelmo::bench {
namespace {

const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

enum Opcode : unsigned char { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8 };


std::string base64(const unsigned char *bytes, int size)
{
    std::string out(static_cast<size_t>(4 * ((size + 2) / 3) + 1), '\0');
    out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes, size)));
    return out;
}

}  // namespace

std::string new_key()
{
    static thread_local std::mt19937 random{std::random_device{}()};
    unsigned char bytes[16];
    for (auto &b : bytes) b = static_cast<unsigned char>(random());
    return base64(bytes, sizeof bytes);
}

std::string web_socket_accept(std::string_view key)
{
    const std::string text = std::string(key) + kGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    return base64(digest, SHA_DIGEST_LENGTH);
}

std::string upgrade_request(int port, std::string_view key)
{
    const std::string where = "127.0.0.1:" + std::to_string(port);
    return "GET /ws HTTP/1.1\r\nHost: " + where +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + std::string(key) +
           "\r\nSec-WebSocket-Version: 13\r\nOrigin: http://" + where + "\r\n\r\n";
}

bool upgrade_accepted(std::string_view head, std::string_view key)
{
    return head.rfind("HTTP/1.1 101", 0) == 0 &&
           head.find("Sec-WebSocket-Accept: " + web_socket_accept(key) + "\r\n") != std::string_view::npos;
}

std::string client_frame(std::string_view payload, uint32_t mask)
{
    std::string out(1, static_cast<char>(0x80 | kBinary));
    const uint64_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(n >> 8), out += static_cast<char>(n);
    } else {
        out += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(n >> shift);
    }
    const char key[4] = {static_cast<char>(mask >> 24), static_cast<char>(mask >> 16),
                         static_cast<char>(mask >> 8), static_cast<char>(mask)};
    out.append(key, 4);
    for (size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ key[i % 4]);
    return out;
}

namespace {

// The size of the frame bytes start with once its head is there, else 0.
size_t frame_total(std::string_view bytes)
{
    if (bytes.size() < 2) return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    uint64_t length = p[1] & 0x7f;
    size_t head = 2 + ((p[1] & 0x80) ? 4 : 0);
    if (length >= 126) {
        const size_t wide = length == 126 ? 2 : 8;
        if (bytes.size() < 2 + wide) return 0;
        length = 0;
        for (size_t i = 2; i < 2 + wide; ++i) length = length << 8 | p[i];
        head += wide;
    }
    return head + static_cast<size_t>(length);
}

}  // namespace

size_t frame_size(std::string_view bytes)
{
    const size_t total = frame_total(bytes);
    return total != 0 && bytes.size() >= total ? total : 0;
}

size_t FrameDecoder::decode(std::string_view bytes, std::string &out)
{
    size_t at = 0;
    for (size_t size; state_ == State::open && (size = frame_size(bytes.substr(at))) > 0; at += size) {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + at);
        if ((p[0] & 0x70) != 0 || (p[1] & 0x80) != 0) {  // reserved bits, or masked
            state_ = State::broken;
            break;
        }
        const size_t head = (p[1] & 0x7f) < 126 ? 2 : (p[1] & 0x7f) == 126 ? 4 : 10;
        const unsigned char opcode = p[0] & 0x0f;
        if (opcode == kBinary || opcode == kText || opcode == kContinuation)
            out.append(bytes.substr(at + head, size - head));
        else if (opcode == kClose)
            state_ = State::closed;
        ++frames_;
    }
    return at;
}

FrameDecoder::State FrameDecoder::push(std::string_view bytes, std::string &out)
{
    // A frame begun in an earlier piece is finished first (its head a byte
    // at a time); whole frames are decoded straight from bytes.
    while (state_ == State::open && !pending_.empty() && !bytes.empty()) {
        const size_t total = frame_total(pending_);
        const size_t take = std::min(bytes.size(), total ? total - pending_.size() : 1);
        pending_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (total != 0 && pending_.size() == total) {
            std::string whole;
            whole.swap(pending_);
            decode(whole, out);
        }
    }
    if (state_ == State::open && pending_.empty()) pending_.assign(bytes.substr(decode(bytes, out)));
    return state_;
}

}  // namespace kelmo::bench
