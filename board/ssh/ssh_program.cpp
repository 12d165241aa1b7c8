#include "board/ssh/ssh_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "board/file_names.h"

namespace kelmo {

std::string ssh_front_program() { return private_lib_directory() / "kelmo-ssh-front"; }

namespace {

// The front's command line: CHANNEL HOST PORT HOST_KEY, then the rest as
// named arguments (ssh_front_main.cpp reads them).
std::vector<std::string> ssh_front_args(const SshFrontConfig &config, int channel)
{
    std::vector<std::string> args = {ssh_front_program(), std::to_string(channel), config.host,
                                     config.port, config.host_key};
    if (!config.users_file.empty()) args.insert(args.end(), {"--users", config.users_file});
    if (!config.log_file.empty()) args.insert(args.end(), {"--log", config.log_file, config.log_caller});
    if (config.legacy) args.emplace_back("--legacy");
    if (!config.proxy_from.empty()) args.insert(args.end(), {"--proxy-from", config.proxy_from});
    args.insert(args.end(), {"--per-address", std::to_string(config.per_address)});
    return args;
}

}  // namespace

void exec_ssh_front(const SshFrontConfig &config, int channel)
{
    constexpr int kChannel = 3;
    if (channel != kChannel && dup2(channel, kChannel) < 0) _exit(127);
    if (channel == kChannel) fcntl(kChannel, F_SETFD, 0);  // kept across the exec
    std::vector<std::string> args = ssh_front_args(config, kChannel);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(args[0].c_str(), argv.data());
    std::perror(("bbs-host: cannot run " + args[0]).c_str());
    _exit(127);
}

}  // namespace kelmo
