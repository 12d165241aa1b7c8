#include "board/web/web_program.h"

#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "board/file_names.h"
#include "board/nodes/front_exec.h"
#include "board/path_checks.h"

namespace kelmo {

std::string default_web_root() { return program_directory().parent_path() / "share" / "kelmo" / "web"; }

Problem web_front_problem(const WebFrontConfig &config)
{
    if (auto e = path_problem(config.page_dir, PathWant::directory, "web page directory")) return e;
    const std::string page = (std::filesystem::path(config.page_dir) / "index.html").string();
    if (auto e = path_problem(page, PathWant::file, "web page")) return e;
    if (config.tls_cert.empty()) return std::nullopt;
    if (auto e = path_problem(config.tls_cert, PathWant::file, "TLS certificate")) return e;
    return path_problem(config.tls_key, PathWant::file, "TLS key");
}

std::string web_front_program() { return private_lib_directory() / "kelmo-web-front"; }

std::vector<std::string> default_web_names(const std::string &host)
{
    std::vector<std::string> names = {host, "localhost"};
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') names.emplace_back(name);
    return names;
}

// The front's command line: CHANNEL HOST PORT PAGE_DIR, then the rest as
// named arguments (web_front_main.cpp reads them).
std::vector<std::string> web_front_args(const WebFrontConfig &config, int channel)
{
    std::vector<std::string> args = {web_front_program(), std::to_string(channel), config.host,
                                     config.port, config.page_dir};
    if (!config.tls_cert.empty()) args.insert(args.end(), {"--tls", config.tls_cert, config.tls_key});
    if (!config.log_file.empty()) args.insert(args.end(), {"--log", config.log_file, config.log_caller});
    for (const std::string &name : config.names) args.insert(args.end(), {"--name", name});
    if (!config.proxy_from.empty()) args.insert(args.end(), {"--proxy-from", config.proxy_from});
    if (config.verbose) args.emplace_back("--verbose");
    return args;
}

void exec_web_front(const WebFrontConfig &config, int channel)
{
    exec_front(web_front_args(config, kFrontChannel), channel);
}

}  // namespace kelmo
