#include "board/net/relay_frames.h"

#include "board/net/big_endian.h"

namespace kelmo {
namespace {

constexpr char kOpen = '\xff';
constexpr char kWindow = 'W';
constexpr size_t kWindowSize = 6;  // 0xFF 'W' and four bytes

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
    put_big_endian16(out, columns);
    put_big_endian16(out, rows);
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
            const std::string_view message(partial_);
            window_ = {big_endian16(message.substr(2)), big_endian16(message.substr(4))};
            told_ = true;
        }
        partial_.clear();
    }
}

}  // namespace kelmo
