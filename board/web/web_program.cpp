#include "board/web/web_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "board/file_names.h"

namespace kelmo {

std::string default_web_root() { return program_directory().parent_path() / "share" / "kelmo" / "web"; }

std::string web_front_program() { return program_directory() / "kelmo-web-front"; }

void exec_web_front(const WebFrontConfig &config, int channel)
{
    constexpr int kChannel = 3;
    if (channel != kChannel && dup2(channel, kChannel) < 0) _exit(127);
    if (channel == kChannel) fcntl(kChannel, F_SETFD, 0);  // kept across the exec
    const std::string program = web_front_program();
    std::vector<std::string> args = {program,          std::to_string(kChannel), config.host,
                                     config.port,      config.page_dir,          config.tls_cert,
                                     config.tls_key,   config.proxy_from};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    std::perror(("bbs-host: cannot run " + program).c_str());
    _exit(127);
}

}  // namespace kelmo
