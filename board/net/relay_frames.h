// What a front that follows its caller's window (SSH) sends a node on the
// relayed socket: the caller's bytes, and small control messages among
// them, which the node's relayed kind strips before the session sees them.
//
// Toward the node, byte 0xFF opens a control message:
//   0xFF 0xFF              the caller's own byte 0xFF
//   0xFF 'W' C C R R       the caller's window is now C columns by R rows
//                          (two bytes each, high byte first)
// 0xFF and any other byte are dropped, both.  Toward the caller the bytes
// are the node's own, unframed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kelmo {

// The caller's bytes as the front sends them: 0xFF doubled.
std::string relay_frame_data(std::string_view bytes);
// A window change.
std::string relay_frame_window(uint16_t columns, uint16_t rows);

// The node's side: takes pushed bytes, in any pieces, apart.
class RelayFrameDecoder {
public:
    // Appends the caller's bytes among data to out; a control message cut
    // off at the end waits for the next push.
    void push(std::string_view data, std::string &out);
    // The window the front told last (columns, rows); none yet: {0, 0}.
    std::pair<uint16_t, uint16_t> window() const { return window_; }
    // Whether a window change has been told at all.
    bool told() const { return told_; }

private:
    std::string partial_;  // an unfinished control message, 0xFF first
    std::pair<uint16_t, uint16_t> window_{0, 0};
    bool told_ = false;
};

}  // namespace kelmo
