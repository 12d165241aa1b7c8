// kelmo-web-front: the board's web front, started by the listener of
// bbs-host --web; not for running by hand.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "board/web/web_front.h"

namespace {

// CHANNEL HOST PORT PAGE_DIR [--tls CERT KEY] [--log FILE CALLER]
// [--name NAME]... [--proxy-from CIDR,...] [--verbose], as exec_web_front
// gives them.
bool read_args(int argc, char **argv, kelmo::WebFrontConfig &config)
{
    if (argc < 5) return false;
    config.host = argv[2];
    config.port = argv[3];
    config.page_dir = argv[4];
    for (int i = 5; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const int left = argc - i - 1;
        if (arg == "--tls" && left >= 2) {
            config.tls_cert = argv[++i];
            config.tls_key = argv[++i];
        } else if (arg == "--log" && left >= 2) {
            config.log_file = argv[++i];
            config.log_caller = argv[++i];
        } else if (arg == "--name" && left >= 1) {
            config.names.emplace_back(argv[++i]);
        } else if (arg == "--proxy-from" && left >= 1) {
            config.proxy_from = argv[++i];
        } else if (arg == "--verbose") {
            config.verbose = true;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    kelmo::WebFrontConfig config;
    if (!read_args(argc, argv, config)) {
        std::fputs("kelmo-web-front: started by bbs-host --web, not by hand\n", stderr);
        return 2;
    }
    return kelmo::run_web_front(config, std::atoi(argv[1]));
}
