#include "board/ssh/ssh_program.h"

#include "board/file_names.h"
#include "board/nodes/front_exec.h"

namespace kelmo {

std::string ssh_front_program() { return private_lib_directory() / "kelmo-ssh-front"; }

void exec_ssh_front(const SshFrontConfig &config, int channel)
{
    exec_front({ssh_front_program(), std::to_string(kFrontChannel), config.host, config.port,
                config.host_key, config.users_file, config.log_file, config.log_caller},
               channel);
}

}  // namespace kelmo
