#include "board/web/web_program.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "board/fd.h"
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
    return tls_files_problem(config);
}

Problem tls_files_problem(const WebFrontConfig &config)
{
    if (config.tls_cert.empty()) return std::nullopt;
    const std::pair<const std::string &, const char *> files[] = {{config.tls_cert, "TLS certificate"},
                                                                  {config.tls_key, "TLS key"}};
    for (const auto &[path, what] : files) {
        if (auto e = path_problem(path, PathWant::file, what)) return e;
        if (!Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)))
            return std::string(what) + " " + path + " cannot be read: " + std::strerror(errno);
    }
    return std::nullopt;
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
