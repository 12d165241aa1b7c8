// What the SSH tests share: a board with an SSH front on a free port, the
// clients' command lines for it, and the choice screen driven as a caller.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"
#include "tests/support/ssh_keys.h"

namespace kelmo::test {

inline const std::string kHost = KELMO_BIN_DIR "/bbs-host";
inline constexpr char kPassword[] = "secret pass";

class SshBoard {
public:
    // With keys_kept, the board's host keys are the tests' kept ones (making
    // an RSA key takes a while); else the front makes its own.  Every caller
    // is from loopback, so there is no limit per address unless extra sets one.
    explicit SshBoard(const TempDir &dir, std::vector<std::string> extra = {}, bool keys_kept = true);

    // OpenSSH's command for user, options (before the board's own, so they
    // win) and, after "--", the command line after the host.
    std::vector<std::string> ssh(const std::string &user, std::vector<std::string> more = {},
                                 const std::string &checking = "accept-new") const;
    static std::vector<std::string> with_password(const std::string &password, std::vector<std::string> argv);

    bool up() const { return !port_.empty(); }
    HostProcess &host() { return *host_; }
    // By kind: "Ed25519", "RSA", "ECDSA".
    const std::map<std::string, std::string> &fingerprints() const { return fingerprints_; }
    const std::string &port() const { return port_; }
    int telnet_port() const { return telnet_port_; }
    std::string log() const { return dir_.read("activity.log"); }
    // Waits until the log has count lines holding what.
    bool log_has(const std::string &what, size_t count = 1) const;

private:
    const TempDir &dir_;
    std::unique_ptr<HostProcess> host_;
    std::string port_;
    std::map<std::string, std::string> fingerprints_;
    int telnet_port_ = 0;
};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b);

// Down, Space, Enter on the choice screen: item 2 tagged or untagged, and
// stored; the client then says it closed (OpenSSH's words by default;
// "": not waited for).
void toggle_item_two(PtyProcess &caller, const std::string &closed = "Connection to 127.0.0.1 closed");

// Ann Smith in dir's users.ini with kPassword.
void add_ann(const TempDir &dir);

}  // namespace kelmo::test
