// Callers relayed by a front (web, SSH) on the socket it handed over: the
// caller's bytes as they come, or framed with the front's window changes.
#include "board/activity_log.h"
#include "board/quoted.h"
#include "board/connections/stack.h"
#include "board/link/charset_link.h"
#include "board/link/hangup_watch.h"
#include "board/net/relay_frames.h"

namespace kelmo {
namespace {

// The front's control messages taken out of what arrives
// (board/net/relay_frames.h); without frames, the bytes as they come.
class FramedLink : public LinkLayer {
public:
    FramedLink(CallerLink &inner, bool framed, const CallerInfo &info)
        : LinkLayer(inner), framed_(framed), handed_(info.columns, info.rows) {}

    bool receive(std::string &in, size_t max, std::chrono::microseconds wait) override
    {
        if (!framed_) return inner_.receive(in, max, wait);
        // Decoding never makes more bytes than it was given.
        std::string got;
        const bool alive = inner_.receive(got, max, wait);
        frames_.push(got, in);
        return alive;
    }

    // The caller's window now: the latest change, else as handed over.
    std::pair<uint16_t, uint16_t> window() const { return frames_.told() ? frames_.window() : handed_; }

private:
    bool framed_;
    std::pair<uint16_t, uint16_t> handed_;
    RelayFrameDecoder frames_;
};

int serve(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
          const std::string &charset, bool framed)
{
    HangupWatch watch;
    FdLink fd_link(arrival.fd, arrival.fd, &watch);
    FramedLink relayed(fd_link, framed, arrival.info);
    std::string note = arrival_note(kind, arrival);
    const std::string &type = arrival.info.terminal_type;
    Charset chosen = kind.default_charset;
    if (auto set = forced_charset(charset)) {
        chosen = *set;
    } else if (!type.empty()) {
        chosen = terminal_charset(type);
    }
    CharsetProbe probe(relayed);
    if (charset == "probe") {
        const auto asked = probed_charset(probe, note);
        if (!asked) return 0;
        chosen = *asked;
    } else {
        note += ", charset " + std::string(charset_name(chosen));
        if (!forced_charset(charset) && !type.empty())
            note += " (terminal type " + in_quotes(type) + ")";
    }
    CharsetLink link(probe, chosen);
    auto run = identify(config, link, arrival.info);
    if (!run) return 0;
    run->session.terminal = {std::string(kind.name), type, [&relayed] { return relayed.window(); }};
    return run_watched(*run, arrival, link, fd_link.waiter(), {note}, true, false);
}

}  // namespace

int serve_relayed(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                  const std::string &charset)
{
    return serve(kind, config, arrival, charset, false);
}

int serve_framed(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                 const std::string &charset)
{
    return serve(kind, config, arrival, charset, true);
}

}  // namespace kelmo
