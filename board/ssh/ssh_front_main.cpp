// kelmo-ssh-front: the board's SSH front, started by the listener of
// bbs-host --ssh, and the sysop's commands on callers' SSH keys, run by
// bbs-host --add-key and --remove-key; not for running by hand.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "board/ssh/key_admin.h"
#include "board/ssh/ssh_front.h"

namespace {

// CHANNEL HOST PORT HOST_KEY [--users FILE] [--log FILE CALLER] [--legacy]
// [--proxy-from CIDR,...] [--per-address N], as exec_ssh_front gives them.
bool read_args(int argc, char **argv, kelmo::SshFrontConfig &config)
{
    if (argc < 5) return false;
    config.host = argv[2];
    config.port = argv[3];
    config.host_key = argv[4];
    for (int i = 5; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const int left = argc - i - 1;
        if (arg == "--users" && left >= 1) {
            config.users_file = argv[++i];
        } else if (arg == "--log" && left >= 2) {
            config.log_file = argv[++i];
            config.log_caller = argv[++i];
        } else if (arg == "--legacy") {
            config.legacy = true;
        } else if (arg == "--proxy-from" && left >= 1) {
            config.proxy_from = argv[++i];
        } else if (arg == "--per-address" && left >= 1) {
            config.per_address = std::atoi(argv[++i]);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    // The sysop's commands on callers' keys, run for bbs-host:
    // --add-key USERS NAME FILE, --remove-key USERS NAME FINGERPRINT.
    if (argc == 5 && argv[1] == std::string_view("--add-key"))
        return kelmo::add_keys(argv[2], argv[3], argv[4], std::cout, std::cerr);
    if (argc == 5 && argv[1] == std::string_view("--remove-key"))
        return kelmo::remove_key(argv[2], argv[3], argv[4], std::cout, std::cerr);
    kelmo::SshFrontConfig config;
    if (!read_args(argc, argv, config)) {
        std::fputs("kelmo-ssh-front: started by bbs-host --ssh, not by hand\n", stderr);
        return 2;
    }
    return kelmo::run_ssh_front(config, std::atoi(argv[1]));
}
