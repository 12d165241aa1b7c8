#include "board/ssh/ssh_program.h"

#include <unistd.h>

#include <cstdio>

#include "board/file_names.h"
#include "board/nodes/front_exec.h"

namespace kelmo {

std::string ssh_front_program() { return private_lib_directory() / "kelmo-ssh-front"; }

void exec_ssh_front(const SshFrontConfig &config, int channel)
{
    // CHANNEL HOST PORT HOST_KEY, then the rest as named arguments
    // (ssh_front_main.cpp reads them).
    std::vector<std::string> args = {ssh_front_program(), std::to_string(kFrontChannel), config.host,
                                     config.port, config.host_key};
    if (!config.users_file.empty()) args.insert(args.end(), {"--users", config.users_file});
    if (!config.log_file.empty()) args.insert(args.end(), {"--log", config.log_file, config.log_caller});
    if (config.legacy) args.emplace_back("--legacy");
    if (!config.proxy_from.empty()) args.insert(args.end(), {"--proxy-from", config.proxy_from});
    args.insert(args.end(), {"--per-address", std::to_string(config.per_address)});
    exec_front(std::move(args), channel);
}

void exec_key_command(const std::string &command, const std::string &users_file, const std::string &name,
                      const std::string &argument)
{
    std::vector<std::string> args = {ssh_front_program(), command, users_file, name, argument};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(args[0].c_str(), argv.data());
    std::perror(("bbs-host: cannot run " + args[0]).c_str());
    _exit(1);
}

}  // namespace kelmo
