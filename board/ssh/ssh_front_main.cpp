// kelmo-ssh-front: the board's SSH front, started by the listener of
// bbs-host --ssh; not for running by hand.
#include <cstdio>
#include <cstdlib>

#include "board/ssh/ssh_front.h"

int main(int argc, char **argv)
{
    if (argc != 8) {
        std::fputs("kelmo-ssh-front: started by bbs-host --ssh, not by hand\n", stderr);
        return 2;
    }
    kelmo::SshFrontConfig config{argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]};
    return kelmo::run_ssh_front(config, std::atoi(argv[1]));
}
