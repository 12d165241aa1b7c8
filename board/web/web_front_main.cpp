// kelmo-web-front: the board's web front, started by the listener of
// bbs-host --web; not for running by hand.
#include <cstdio>
#include <cstdlib>

#include "board/web/web_front.h"

int main(int argc, char **argv)
{
    if (argc != 8) {
        std::fputs("kelmo-web-front: started by bbs-host --web, not by hand\n", stderr);
        return 2;
    }
    // channel host port page-dir tls-cert tls-key proxy-from (the last three may be empty)
    kelmo::WebFrontConfig config{argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]};
    return kelmo::run_web_front(config, std::atoi(argv[1]));
}
