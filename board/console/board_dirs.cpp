/*
 * Works out which run directory a command for a node should use, when a board may have several.
 * Running nodes leave symlinks to their run directories under the settings directory through
 * note_run_dir, and BoardLabel writes into a run directory what its board listens on. boards_of
 * merges those notes with the directories named after the board's own hash, and node_run_dir looks
 * in each for the node's socket. The notes are only hints: stale ones are dropped on reading, and
 * failing to write one is passed over in silence.
 */
#include "board/console/board_dirs.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "board/console/watch_socket.h"

namespace kelmo {
namespace fs = std::filesystem;
namespace {

// A directory inside the settings directory, with symlinks whose targets are run directories.
constexpr const char *kNotes = ".kelmo-run";
constexpr const char *kLabel = "board";

// FNV-1a, as hex digits: short enough for a socket path or a file name.
std::string hash_hex(const std::string &text, int digits)
{
    uint64_t hash = 14695981039346656037ull;
    // Unsigned, because a plain char above 127 could be negative and would then flip the upper
    // bits of the hash as well.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char out[20];
    // Padding with zeros gives 16 characters for any value, so the cut below has enough to take. A
    // hash of 0x0123456789abcdef cut to 8 digits is "01234567", the high half.
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(out).substr(0, static_cast<size_t>(digits));
}

std::string this_machine()
{
    // Zero-filled and passed one byte short, so the name is terminated even if it was cut.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    std::string out = name;
    // The name becomes part of a file name, where a slash would start a new directory.
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

std::string absolute_path(const std::string &path)
{
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    // Works on the text alone: "/a/b/../c" becomes "/a/c", symlinks are not followed and the path
    // need not exist.
    return (ec ? fs::path(path) : full).lexically_normal().string();
}

// A missing or unreadable label gives an empty string, and board_name then shows the path alone.
std::string label_of(const std::string &dir)
{
    std::ifstream in(dir + "/" + kLabel);
    std::string line;
    std::getline(in, line);
    return line;
}

// This user's run directories for the board: board-HASH and board-HASH-*.
void own_dirs(const std::string &settings_dir, std::vector<std::string> &dirs)
{
    const fs::path board = board_run_dir(settings_dir);
    const std::string name = board.filename().string();
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(board.parent_path(), ec)) {
        const std::string file = entry.path().filename().string();
        // The "-" keeps out a directory whose name merely begins with the same characters, while
        // letting in those listener_run_dir makes.
        if (file == name || file.starts_with(name + "-")) dirs.push_back(entry.path().string());
    }
}

// The run directories the board's nodes noted in settings_dir.
void noted_dirs(const std::string &settings_dir, std::vector<std::string> &dirs,
                std::vector<std::string> &problems)
{
    const fs::path notes = fs::path(settings_dir) / kNotes;
    // Notes carry the machine's name because a settings directory may be shared between machines,
    // while a run directory's sockets work only on their own.
    const std::string mine = this_machine() + "-";
    std::error_code ec;
    fs::directory_iterator it(notes, ec);
    if (ec) {
        // No notes directory just means that no node has left a note yet, so only other errors are
        // reported.
        if (ec != std::errc::no_such_file_or_directory)
            problems.push_back("cannot read " + notes.string() + ", where the board's nodes say where they are: " +
                               ec.message());
        return;
    }
    for (const auto &entry : it) {
        if (!entry.path().filename().string().starts_with(mine)) continue;
        // An entry that is not a symlink sets ec and is skipped. The link is read without being
        // followed, so a target that is gone is still listed here and dropped later in boards_of.
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.is_absolute()) dirs.push_back(target.lexically_normal().string());
    }
}

}  // namespace

std::string listener_run_dir(const std::string &settings_dir, const std::string &listening)
{
    // Hashing the listening text gives each listener of one board its own directory, and the same
    // text finds the same one again.
    return board_run_dir(settings_dir) + "-" + hash_hex(listening, 8);
}

void note_run_dir(const std::string &settings_dir, const std::string &run_dir)
{
    const std::string target = absolute_path(run_dir);
    const fs::path notes = fs::path(settings_dir) / kNotes;
    // Named after the machine and the target, so a node started again with the same run directory
    // finds its earlier note and the next check returns early.
    const fs::path link = notes / (this_machine() + "-" + hash_hex(target, 16));
    std::error_code ec;
    if (fs::read_symlink(link, ec) == target) return;
    // The error is not looked at: the directory may well exist, and if it could not be made the
    // symlink below fails and ends the attempt.
    fs::create_directory(notes, ec);
    // Made beside it and renamed over it: a reader sees the old note or the new.
    const fs::path made = link.string() + "." + std::to_string(getpid());
    if (symlink(target.c_str(), made.c_str()) != 0) return;
    if (std::rename(made.c_str(), link.c_str()) != 0) unlink(made.c_str());
}

std::unique_ptr<BoardLabel> BoardLabel::put(const std::string &run_dir, const std::string &listening)
{
    const std::string path = run_dir + "/" + kLabel;
    std::ofstream out(path, std::ios::trunc);
    out << listening << "\n";
    // Flushed here so that a failed write shows now and gives null, before a label object exists.
    if (!out.flush()) return nullptr;
    return std::unique_ptr<BoardLabel>(new BoardLabel(path));
}

BoardLabel::~BoardLabel()
{
    // A forked child that destroys its copy has another process id and leaves the file for the
    // owner.
    if (getpid() == owner_) unlink(path_.c_str());
}

std::vector<BoardDir> boards_of(const std::string &settings_dir, std::vector<std::string> &problems)
{
    std::vector<std::string> dirs;
    noted_dirs(settings_dir, dirs, problems);
    own_dirs(settings_dir, dirs);
    // The same directory can come from a note and from the hash; sorting puts equal paths side by
    // side, as unique needs.
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    std::vector<BoardDir> boards;
    std::error_code ec;
    // Directories that are gone are dropped. One that may not be looked into is kept, so that
    // node_run_dir can say whose it is.
    for (const std::string &dir : dirs)
        if (fs::is_directory(dir, ec) || ec == std::errc::permission_denied)
            boards.push_back({dir, label_of(dir)});
    return boards;
}

std::string board_name(const BoardDir &board)
{
    return board.listening.empty() ? board.path : board.listening + " (" + board.path + ")";
}

std::string owner_of(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "another user";
    const passwd *user = getpwuid(st.st_uid);
    return user != nullptr ? std::string(user->pw_name) : "user id " + std::to_string(st.st_uid);
}

Result<std::string> node_run_dir(int node, const std::string &run_dir, const std::string &settings_dir)
{
    // A directory given outright is returned without checking that the node is there.
    if (!run_dir.empty()) return run_dir;
    std::vector<std::string> problems;
    const std::vector<BoardDir> boards = boards_of(settings_dir, problems);
    std::vector<const BoardDir *> holding;
    for (const BoardDir &board : boards) {
        struct stat st {};
        const std::string socket = node_socket_path(board.path, node);
        // Only the presence of the socket's name is tested, not whether a node still answers on
        // it. EACCES means the directory could not be searched, so the node may be there unseen.
        if (lstat(socket.c_str(), &st) == 0) holding.push_back(&board);
        else if (errno == EACCES)
            problems.push_back("the nodes in " + board.path + " are " + owner_of(board.path) +
                               "'s: run this as that user or as root");
    }
    const std::string which = "node " + std::to_string(node);
    // One match is enough, even if other directories could not be searched; those problems count
    // only when nothing was found.
    if (holding.size() == 1) return holding.front()->path;
    if (holding.size() > 1) {
        std::string names;
        for (const BoardDir *board : holding) names += "; " + board_name(*board);
        return Failed{which + " runs on " + std::to_string(holding.size()) + " boards of " + settings_dir +
                      ": give --run-dir DIR for the one meant" + names};
    }
    if (!problems.empty()) return Failed{"no " + which + " found: " + problems.front()};
    if (boards.size() > 1) {
        std::string names;
        for (const BoardDir &board : boards) names += "; " + board_name(board);
        return Failed{"no " + which + " is running on the boards of " + settings_dir + names};
    }
    // With one board or none, a path is returned although no socket was seen there, so success
    // does not mean that the node is running.
    return boards.empty() ? board_run_dir(settings_dir) : boards.front().path;
}

}  // namespace kelmo
