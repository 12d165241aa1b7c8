/*
 * Asks the file system what a path is and words a mismatch as one line, opening and creating
 * nothing. path_problem judges by file type and hands a missing new file to parent_problem, which
 * judges its directory instead. The answer holds only for that moment, so a later open can still
 * fail.
 */
#include "board/path_checks.h"

#include <filesystem>
#include <system_error>

namespace kelmo {
namespace {

namespace fs = std::filesystem;

std::string kind_of(fs::file_type type)
{
    switch (type) {
    case fs::file_type::regular: return "a file";
    case fs::file_type::directory: return "a directory";
    case fs::file_type::fifo: return "a named pipe";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    default: return "not a file";
    }
}

// The directory a new file would be made in: nothing when it is one.
Problem parent_problem(const std::string &path, const std::string &what)
{
    fs::path parent = fs::path(path).parent_path();
    // A bare name such as "users.txt" has an empty parent, which would look missing; it stands for
    // the current directory.
    if (parent.empty()) parent = ".";
    std::error_code ec;
    const fs::file_type type = fs::status(parent, ec).type();
    if (type == fs::file_type::directory) return std::nullopt;
    const std::string head = what + " " + path + ": ";
    if (type == fs::file_type::none) return head + parent.string() + ": " + ec.message();
    if (type == fs::file_type::not_found) return head + "directory " + parent.string() + " does not exist";
    return head + parent.string() + " is " + kind_of(type) + ", not a directory";
}

}  // namespace

Problem path_problem(const std::string &path, PathWant want, const std::string &what)
{
    std::error_code ec;
    // Symbolic links are followed, so a link to a directory counts as one; failures land in ec,
    // not in an exception.
    const fs::file_type type = fs::status(path, ec).type();
    const std::string head = what + " " + path;
    // Tested by type because ec may also be set for a path that is merely missing.
    if (type == fs::file_type::none) return head + " cannot be looked at: " + ec.message();
    if (type == fs::file_type::not_found) {
        if (want == PathWant::new_file) return parent_problem(path, what);
        return head + " does not exist";
    }
    // An existing new_file must be regular too: a directory there gives "is a directory, not a
    // file".
    const fs::file_type wanted =
        want == PathWant::directory ? fs::file_type::directory : fs::file_type::regular;
    if (type == wanted) return std::nullopt;
    return head + " is " + kind_of(type) + ", not " + kind_of(wanted);
}

}  // namespace kelmo
