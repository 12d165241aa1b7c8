// kelmo-web-front: the board's web front, started by the listener of
// bbs-host --web; not for running by hand.
#include <cstdio>
#include <cstdlib>

#include "board/web/web_front.h"

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 7) {
        std::fputs("kelmo-web-front: started by bbs-host --web, not by hand\n", stderr);
        return 2;
    }
    kelmo::WebFrontConfig config{argv[2], argv[3], argv[4], argc == 7 ? argv[5] : "",
                                 argc == 7 ? argv[6] : ""};
    return kelmo::run_web_front(config, std::atoi(argv[1]));
}
