// Every process a door leaves behind, found and ended: its process group,
// its session, and whatever left them (setsid, double forks) to be
// orphaned, which comes to this process as a child subreaper instead of
// to init.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <set>
#include <string>

namespace kelmo {

// What ending a door's processes took, for the log and the sysop's checks.
struct DoorReaping {
    int ended = 0;          // processes of the door the board ended (its leader too, if still running)
    int killed = 0;         // of those, how many needed SIGKILL after the grace
    int outside_group = 0;  // of those, how many had left the door's process group
    bool leader_killed = false;

    bool operator==(const DoorReaping &) const = default;
};

// "processes ended: 2 (1 by SIGKILL, 1 outside its group)", "processes ended: 0".
std::string reaping_text(const DoorReaping &reaping);

// Makes orphans among this process's descendants its own children, so a
// door's daemons are found and reaped here; false when the system cannot.
bool become_subreaper();

// This process's children now: taken before a door starts, so that those
// that come later are known as the door's.
std::set<pid_t> children_now();

// Ends every process of the door that leader leads: SIGHUP (and SIGCONT,
// for stopped ones) to each, SIGKILL to those still there after grace,
// whether or not the leader is still running.  The leader, once ended, is
// left unreaped (its number stays its group's); the door's other processes
// that are this process's children are reaped.  before is children_now()
// from before the door started.
DoorReaping end_door_processes(pid_t leader, const std::set<pid_t> &before,
                               std::chrono::milliseconds grace);

}  // namespace kelmo
