// How bytes reach the caller and come back.  A link is a transport (a pair
// of descriptors) or a layer over another link (telnet, character set,
// capture); the session sees only this interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmo {

// Descriptors besides the caller's whose readiness should end a wait (a
// sysop watching the node, the local console), so the layer that owns them
// can serve them in its next receive.
class WakeSources {
public:
    virtual ~WakeSources() = default;
    // Puts at most room descriptors into fds; how many it put.
    virtual size_t wake_fds(int *fds, size_t room) const = 0;
    // After each wait that included them: those found ready (count 0: none),
    // so the layer need not ask them again itself.
    virtual void woken(const int *ready, size_t count) = 0;
    // A number that changes whenever one of the descriptors wake_fds gives
    // is closed or replaced (a number reused names another file), so a wait
    // may keep them registered from one call to the next; nullopt (the
    // default): no such promise, they are looked at afresh each wait.
    virtual std::optional<uint64_t> fd_generation() const { return std::nullopt; }
};

// The wait of an idle step, past every layer: a session with nothing
// queued waits here and, when the time runs out with nothing ready, goes
// back to its module without a receive through the layers.
class IdleWait {
public:
    enum class Ended {
        time_up,  // the whole wait passed: nothing ready, no signal caught
        ready,    // something is: a receive serves it, waiting no more
        unknown,  // this wait could not be made: receive as usual
    };
    virtual ~IdleWait() = default;
    // Waits up to wait (more than zero) for the caller's input and the wake
    // sources, as a receive would.
    virtual Ended wait_idle(std::chrono::microseconds wait) = 0;
};

class CallerLink {
public:
    virtual ~CallerLink() = default;
    // Appends at most max bytes of what has arrived to in, waiting up to
    // wait when nothing has (with max 0 it only waits); false once the
    // caller is gone and nothing more will come.
    virtual bool receive(std::string &in, size_t max, std::chrono::microseconds wait) = 0;
    // Sends all of bytes; false when the caller can no longer be reached.
    virtual bool send(std::string_view bytes) = 0;
    // Why the caller is gone, for the log ("hang-up" unless told otherwise).
    virtual std::string gone_reason() const { return "hang-up"; }
    // The session is ending: a layer lets go of what it serves beside the
    // caller (watchers of the node).
    virtual void closing() {}
    // Waits for input also end when one of extra's descriptors is ready
    // (a door's output), until told nullptr; false when the transport cannot.
    virtual bool wake_also(WakeSources *extra) { (void)extra; return false; }
    // The transport's idle wait, when this link and every layer under it
    // hold nothing a receive would hand over and have nothing to do at a
    // time of their own; else nullptr (the default), and a receive is due.
    virtual IdleWait *idle_wait() { return nullptr; }
};

// A link that hands everything to another one; layers override what they
// change.  A layer offers the idle wait under it only by saying so
// (pass_idle_wait), once it is sure its receive would do nothing then.
class LinkLayer : public CallerLink {
public:
    explicit LinkLayer(CallerLink &inner) : inner_(inner) {}
    bool receive(std::string &in, size_t max, std::chrono::microseconds wait) override
    {
        return inner_.receive(in, max, wait);
    }
    bool send(std::string_view bytes) override { return inner_.send(bytes); }
    std::string gone_reason() const override { return inner_.gone_reason(); }
    void closing() override { inner_.closing(); }
    bool wake_also(WakeSources *extra) override { return inner_.wake_also(extra); }

protected:
    IdleWait *pass_idle_wait() { return inner_.idle_wait(); }
    CallerLink &inner_;
};

}  // namespace kelmo
