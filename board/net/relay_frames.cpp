#include "board/net/relay_frames.h"

namespace kelmo {
namespace {

constexpr char kOpen = '\xff';
constexpr char kWindow = 'W';
constexpr size_t kWindowSize = 6;  // 0xFF 'W' and four bytes

void put_number(std::string &out, uint16_t n)
{
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
}

uint16_t number_at(std::string_view text, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(text[at]) << 8 | static_cast<uint8_t>(text[at + 1]));
}

}  // namespace

std::string relay_frame_data(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        out += c;
        if (c == kOpen) out += c;
    }
    return out;
}

std::string relay_frame_window(uint16_t columns, uint16_t rows)
{
    std::string out = {kOpen, kWindow};
    put_number(out, columns);
    put_number(out, rows);
    return out;
}

void RelayFrameDecoder::push(std::string_view data, std::string &out)
{
    for (char c : data) {
        if (partial_.empty()) {
            if (c == kOpen) partial_ += c;
            else out += c;
            continue;
        }
        partial_ += c;
        if (partial_.size() == 2 && c == kOpen) {
            out += kOpen;
        } else if (partial_.size() == 2 && c != kWindow) {
            // Not a message this node knows: dropped.
        } else if (partial_.size() < kWindowSize) {
            continue;
        } else {
            window_ = {number_at(partial_, 2), number_at(partial_, 4)};
            told_ = true;
        }
        partial_.clear();
    }
}

}  // namespace kelmo
