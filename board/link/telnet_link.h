// A telnet connection over another link: commands and negotiation taken
// out of what arrives (answered as the codec says), 0xFF doubled on the
// way out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>

#include "board/link/caller_link.h"
#include "board/link/telnet_codec.h"

namespace kelmo {

class TelnetLink : public LinkLayer {
public:
    // In negotiate mode the opening offers are sent at once.
    TelnetLink(CallerLink &inner, TelnetCodec::Mode mode);

    bool receive(std::string &in, size_t max, std::chrono::microseconds wait) override;
    bool send(std::string_view bytes) override;
    IdleWait *idle_wait() override { return pending_.empty() ? pass_idle_wait() : nullptr; }

    // Waits up to wait for the client to say its terminal type (or refuse
    // to), keeping what the caller types meanwhile for later receives: at
    // most as much as the session's input queue holds, and once that much
    // waits the wait ends.
    // The type, or nothing; false in ok when the caller went away.
    std::optional<std::string> terminal_type(std::chrono::microseconds wait, bool &ok);

    // What the client has told so far; empty, and 0 for columns and rows,
    // where it has not.
    std::string told_terminal_type() const { return terminal_type_.value_or(""); }
    std::pair<uint16_t, uint16_t> window() const { return window_; }

private:
    // One receive from the inner link, decoded into pending_.
    bool take(std::chrono::microseconds wait);
    bool terminal_type_refused() const;

    TelnetCodec codec_;
    std::string pending_;
    std::optional<std::string> terminal_type_;
    std::pair<uint16_t, uint16_t> window_{0, 0};
};

}  // namespace kelmo
