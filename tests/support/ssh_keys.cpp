#include "tests/support/ssh_keys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace kelmo::test {
namespace {

// The kept keys, made under a lock so that tests running at once make each
// one once.
std::string kept_key(const std::string &name, const std::string &type)
{
    const std::string dir = KELMO_KEY_DIR;
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + name;
    const int lock = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + dir);
    if (!std::filesystem::exists(path)) {
        std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-C", name, "-f", path};
        if (type == "rsa") argv.insert(argv.end(), {"-b", "3072"});
        if (run_process(argv).exit_status != 0) {
            close(lock);
            throw std::runtime_error("ssh-keygen could not make " + path);
        }
    }
    close(lock);
    return path;
}

void copy_file(const std::string &from, const std::string &to)
{
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace

void copy_host_keys(const TempDir &dir, const std::string &name)
{
    copy_file(kept_key("host-ed25519", "ed25519"), dir.file(name));
    copy_file(kept_key("host-rsa", "rsa"), dir.file(name + ".rsa"));
    copy_file(kept_key("host-ecdsa", "ecdsa"), dir.file(name + ".ecdsa"));
}

std::string copy_client_key(const TempDir &dir, const std::string &who, const std::string &type)
{
    const std::string kept = kept_key("client-" + who, type);
    const std::string path = dir.file(who + "_key");
    copy_file(kept, path);
    copy_file(kept + ".pub", path + ".pub");
    return path;
}

}  // namespace kelmo::test
