/*
 * Sets up a scratch copy of the sample board with one menu item pointed at a door, starts the host
 * on it and waits until its port is known. Callers then connect to that port with their terminal
 * type and window size already sent, so a door can be tested without a negotiation step. The files
 * must all be written before the host starts.
 */
#include "tests/support/door_board.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelmo::test {
namespace {

constexpr int WILL = 251, SB = 250, SE = 240, TTYPE = 24, NAWS = 31;

}  // namespace

DoorBoard::DoorBoard(const std::string &door, const std::string &doors_ini, std::vector<std::string> extra,
                     std::vector<std::string> env)
{
    copy_sample_board(dir);
    dir.write("KELMO!.INI", "Guest=0,0,0,1,1\n");
    std::string kit = dir.read("ZUL!KIT.INI");
    // 13 is the length of "Do4=oneliners". Should the sample kit lose that entry, find gives npos
    // and replace throws, so the test stops here.
    kit.replace(kit.find("Do4=oneliners"), 13, "Do4=" + door);
    dir.write("ZUL!KIT.INI", kit);
    dir.write("DOORS.INI", doors_ini);
    std::filesystem::create_directory(dir.file("tmp"));
    std::vector<std::string> argv = {KELMO_BIN_DIR "/bbs-host", "--listen", "127.0.0.1:0", "--settings", dir.path(),
                                     "--user", "Guest", "--flags", "2", "--log", dir.file("activity.log"),
                                     "--run-dir", dir.file("run")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("KELMORUN");
    // Added last, so it wins over a TMPDIR in env: the child sets the entries in order.
    env.push_back("TMPDIR=" + dir.file("tmp"));
    host.emplace(argv, std::map<int, int>{}, env);
    EXPECT_TRUE(host->wait_for_err("listening on")) << host->err();
    port = wait_for_listening_port(*host);
}

bool DoorBoard::tmp_empty() const { return std::filesystem::is_empty(dir.file("tmp")); }

std::string subnegotiation(int option, const std::string &body)
{
    return std::string{'\xff', static_cast<char>(SB), static_cast<char>(option)} + body +
           std::string{'\xff', static_cast<char>(SE)};
}

TelnetClient door_caller(int port, const std::string &type, int columns, int rows)
{
    TelnetClient c(port);
    // The type follows a zero byte, built by count because a literal would end at it. Each size is
    // two bytes, high one first and zero here, so 100 columns go as 0, 100 and sizes must stay
    // below 255.
    c.send(iac(WILL, TTYPE) + subnegotiation(TTYPE, std::string(1, '\0') + type) + iac(WILL, NAWS) +
           subnegotiation(NAWS, {0, static_cast<char>(columns), 0, static_cast<char>(rows)}));
    return c;
}

}  // namespace kelmo::test
