// The boards of one settings directory, as the sysop's commands find them:
// each listener's run directory is its own (its addresses in its name),
// and every node notes the run directory it offers in, under the settings
// directory, so that --who, --kick and --spy find a board run by another
// user or with --run-dir (the packaged /run/kelmo) from --settings alone.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "board/problem.h"

namespace kelmo {

// A listener's own run directory in the default one: board-HASH-LHASH,
// HASH as board_run_dir's, LHASH from what it listens on (listening, such
// as "telnet 10.0.0.11:2323, web 0.0.0.0:8080"), so two listeners of one
// settings directory keep their nodes apart.
std::string listener_run_dir(const std::string &settings_dir, const std::string &listening);

// Notes in settings_dir that run_dir holds its nodes' sockets (a symbolic
// link in .kelmo-run/, named by this machine and the run directory), when
// it does not say so already.  A settings directory that cannot be written
// is no failure: the board then is found only by its own user's defaults.
void note_run_dir(const std::string &settings_dir, const std::string &run_dir);

// What a listener says of itself in its run directory (the file "board"),
// for as long as it is held: what it listens on, shown by --who.
class BoardLabel {
public:
    static std::unique_ptr<BoardLabel> put(const std::string &run_dir, const std::string &listening);
    ~BoardLabel();
    BoardLabel(const BoardLabel &) = delete;
    BoardLabel &operator=(const BoardLabel &) = delete;

private:
    explicit BoardLabel(std::string path) : path_(std::move(path)), owner_(getpid()) {}
    std::string path_;
    pid_t owner_;  // a child of the listener leaves it alone
};

struct BoardDir {
    std::string path;
    std::string listening;  // from its label; empty when it has none
};

// The run directories of settings_dir's boards on this machine: those its
// nodes noted, and this user's defaults for it (board-HASH, board-HASH-*),
// each once, in order of path.  A note that cannot be read is said in
// problems.
std::vector<BoardDir> boards_of(const std::string &settings_dir, std::vector<std::string> &problems);

// How a board is named to the sysop: "telnet 10.0.0.11:2323 (DIR)", or
// its directory.
std::string board_name(const BoardDir &board);

// Who owns path, by name ("kelmo"), or its user id.
std::string owner_of(const std::string &path);

// Where --kick and --spy find node: run_dir when given; else the run
// directory of the one board of settings_dir where it runs, or, when it
// runs on none, the board's own (for the "no node N" the caller says).
// Fails when it runs on more than one board (naming them, so the sysop
// can give --run-dir) or is on none of several.
Result<std::string> node_run_dir(int node, const std::string &run_dir, const std::string &settings_dir);

}  // namespace kelmo
