#include "tests/ssh/ssh_board.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <regex>

namespace kelmo::test {

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

SshBoard::SshBoard(const TempDir &dir, std::vector<std::string> extra, bool keys_kept) : dir_(dir)
{
    if (keys_kept && !dir.exists("host_key")) copy_host_keys(dir);
    std::vector<std::string> argv = {kHost, "--ssh", "127.0.0.1:0", "--ssh-host-key", dir.file("host_key"),
                                     "--settings", dir.path(), "--user", "Guest", "--flags", "2", "--log",
                                     dir.file("activity.log"), "--run-dir", dir.file("run"),
                                     "--per-address", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"KELMO", "KELMORUN"});
    host_ = std::make_unique<HostProcess>(argv);
    if (!host_->wait_for_err("SSH front on ")) return;
    host_->wait_for_err("\n", std::chrono::seconds(5));
    std::smatch m;
    const std::string &err = host_->err();
    if (std::regex_search(err, m, std::regex(R"(SSH front on .*:(\d+)\n)"))) port_ = m[1];
    const std::regex key(R"(SSH host key \S+ \((\w+)\)(?: made)?, fingerprint (SHA256:\S+))");
    for (std::sregex_iterator k(err.begin(), err.end(), key), end; k != end; ++k) fingerprints_[(*k)[1]] = (*k)[2];
    if (std::regex_search(err, m, std::regex(R"(listening on .*:(\d+)\n)"))) telnet_port_ = std::stoi(m[1]);
}

std::vector<std::string> SshBoard::ssh(const std::string &user, std::vector<std::string> more,
                                       const std::string &checking) const
{
    // The first of an option given wins: more's come first.
    std::vector<std::string> argv = {"/usr/bin/ssh", "-F", "/dev/null"};
    auto split = std::find(more.begin(), more.end(), "--");
    argv.insert(argv.end(), more.begin(), split);
    argv = argv + std::vector<std::string>{"-p", port_,
                                           "-o", "UserKnownHostsFile=" + dir_.file("known_hosts"),
                                           "-o", "StrictHostKeyChecking=" + checking,
                                           // One name for the board whatever port it has.
                                           "-o", "HostKeyAlias=test-board",
                                           "-o", "PubkeyAuthentication=no", "-l", user};
    std::vector<std::string> tail = {"127.0.0.1"};
    if (split != more.end()) tail.insert(tail.end(), split + 1, more.end());
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
}

std::vector<std::string> SshBoard::with_password(const std::string &password, std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"/usr/bin/sshpass", "-p", password});
    return argv;
}

bool SshBoard::log_has(const std::string &what, size_t count) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::string text = log();
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
        if (n >= count) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        poll(nullptr, 0, 10);
    }
}

void toggle_item_two(PtyProcess &caller, const std::string &closed)
{
    ASSERT_TRUE(caller.wait_for("Arrows or 8/2 move the bar")) << caller.output();
    caller.type("\x1b[B");
    caller.type(" ");
    ASSERT_TRUE(caller.wait_for("Space tags or untags an item")) << caller.output();
    caller.type("\r");
    if (!closed.empty()) {
        EXPECT_TRUE(caller.wait_for(closed)) << caller.output();
    }
}

void add_ann(const TempDir &dir)
{
    ProcessResult added = run_process({kHost, "--add-user", "Ann Smith", "--users", dir.file("users.ini")},
                                      std::string(kPassword) + "\n");
    ASSERT_EQ(added.exit_status, 0) << added.err;
}

}  // namespace kelmo::test
