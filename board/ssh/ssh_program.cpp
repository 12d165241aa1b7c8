#include <unistd.h>

#include <cstdio>
#include <vector>

#include "board/file_names.h"
#include "board/ssh/ssh_program.h"

namespace kelmo {

std::string ssh_front_program() { return private_lib_directory() / "kelmo-ssh-front"; }

void exec_ssh_front(const SshFrontConfig &config, int channel)
{
    constexpr int kChannel = 3;
    if (channel != kChannel && dup2(channel, kChannel) < 0) _exit(127);
    const std::string program = ssh_front_program();
    std::vector<std::string> args = {program,         std::to_string(kChannel), config.host,
                                     config.port,     config.host_key,          config.users_file,
                                     config.log_file, config.log_caller};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    std::perror(("bbs-host: cannot run " + program).c_str());
    _exit(127);
}

}  // namespace kelmo
