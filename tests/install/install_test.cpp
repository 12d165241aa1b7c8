// bbs-host as cmake --install leaves it: run from a temporary DESTDIR it
// finds its plug-ins, web front and page by its own path; modules built
// against the installed kit alone run under it; the units pass
// systemd-analyze verify and the manual page is clean and complete.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"
#include "tests/support/telnet_client.h"

namespace kelmo::test {
namespace {

const std::string kBuild = KELMO_BINARY_DIR;
const std::string kFirstStatus = "Arrows or 8/2 move the bar";

// Installs the build tree at prefix, below destdir unless that is empty.
void install_tree(const std::string &destdir, const std::string &prefix)
{
    std::vector<std::string> argv = {"/usr/bin/env"};
    if (!destdir.empty()) argv.push_back("DESTDIR=" + destdir);
    argv.insert(argv.end(), {KELMO_CMAKE, "--install", kBuild, "--prefix", prefix});
    const ProcessResult r = run_process(argv, "", std::chrono::seconds(60));
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// A unit's ExecStart as systemd runs it: $NAME from the environment file
// split at blanks, and the packaged board's directories and port swapped
// for a test's.
std::vector<std::string> exec_start(const std::string &unit, const std::string &defaults,
                                    const std::map<std::string, std::string> &swaps)
{
    std::map<std::string, std::string> env;
    std::istringstream lines(defaults);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        env[line.substr(0, eq)] = value;
    }
    const size_t start = unit.find("\nExecStart=") + 11;
    std::vector<std::string> argv;
    for (const std::string &word : words(unit.substr(start, unit.find('\n', start) - start))) {
        const std::vector<std::string> expanded = word[0] == '$' ? words(env[word.substr(1)])
                                                                 : std::vector<std::string>{word};
        for (const std::string &w : expanded) argv.push_back(swaps.count(w) ? swaps.at(w) : w);
    }
    return argv;
}

// One install into a DESTDIR with prefix /usr, for the whole suite.
class Installed : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = new TempDir;
        install_tree(root_->path(), "/usr");
    }
    static void TearDownTestSuite() { delete root_; }
    static std::string at(const std::string &path) { return root_->path() + path; }

private:
    static TempDir *root_;
};
TempDir *Installed::root_ = nullptr;

TEST_F(Installed, PutsEachFileWhereTheHostAndTheSystemLookForIt)
{
    const char *files[] = {
        "/usr/bin/bbs-host", "/usr/lib/kelmo/kelmo-web-front", "/usr/lib/kelmo/kelmo-ssh-front",
        "/usr/lib/kelmo/modules/kelmo.so", "/usr/lib/kelmo/modules/kelmorun.so", "/usr/share/kelmo/sample/ZUL!KIT.INI",
        "/usr/share/kelmo/sample/KELMO.ANS", "/usr/share/man/man1/bbs-host.1.gz",
        "/usr/lib/systemd/system/kelmo.service", "/usr/lib/systemd/system/kelmo.socket",
        "/usr/lib/systemd/system/kelmo@.service", "/etc/default/kelmo", "/etc/logrotate.d/kelmo",
        "/usr/share/doc/kelmo/README.md", "/usr/share/doc/kelmo/copyright",
        "/usr/include/kelmo/host_abi.h", "/usr/include/kelmo/host.h", "/usr/include/kelmo/user_record.h",
        "/usr/share/doc/kelmo-dev/examples/greet.c", "/usr/share/doc/kelmo-dev/copyright",
#ifdef KELMO_WITH_WEB_PAGE
        "/usr/share/kelmo/web/index.html", "/usr/share/kelmo/web/xterm.js",
#endif
    };
    for (const char *file : files) EXPECT_TRUE(std::filesystem::is_regular_file(at(file))) << file;
    // The units start the host where this prefix put it, not where it was built.
    EXPECT_NE(read_file(at("/usr/lib/systemd/system/kelmo.service")).find("ExecStart=/usr/bin/bbs-host "),
              std::string::npos);
    EXPECT_NE(read_file(at("/usr/lib/systemd/system/kelmo.service")).find("EnvironmentFile=-/etc/default/kelmo"),
              std::string::npos);
}

TEST_F(Installed, PreviewsTheInstalledSampleBoard)
{
    TempDir out;
    const ProcessResult r = run_process({at("/usr/bin/bbs-host"), "--preview", at("/usr/share/kelmo/sample"),
                                         "--user", "Ann Smith", "--out", out.file("first.ans")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(out.read("first.ans").find("Greeting from the sysop"), std::string::npos);
}

TEST_F(Installed, ServesTelnetAndBrowserCallersWithoutModulesOrWebRootGiven)
{
    TempDir board;
    std::filesystem::copy(at("/usr/share/kelmo/sample"), board.path());
    std::vector<std::string> argv = {at("/usr/bin/bbs-host"), "--listen", "127.0.0.1:0", "--settings",
                                     board.path(), "--user", "Guest", "--flags", "2", "--run-dir",
                                     board.file("run")};
#ifdef KELMO_WITH_WEB_PAGE
    argv.insert(argv.end(), {"--web", "127.0.0.1:0"});
#endif
    argv.insert(argv.end(), {"KELMO", "KELMORUN"});
    HostProcess host(argv);
    const int telnet_port = wait_for_listening_port(host);
    ASSERT_NE(telnet_port, 0) << host.err();
    TelnetClient caller(telnet_port);
    EXPECT_TRUE(caller.wait_for(kFirstStatus)) << caller.text();
#ifdef KELMO_WITH_WEB_PAGE
    ASSERT_TRUE(host.wait_for_err("web front on 127.0.0.1:")) << host.err();
    host.wait_for_err("\n");
    std::smatch port;
    const std::string err = host.err();
    ASSERT_TRUE(std::regex_search(err, port, std::regex(R"(web front on 127\.0\.0\.1:(\d+)\n)"))) << err;
    TelnetClient browser(std::stoi(port[1]));
    browser.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(browser.wait_for_raw("</html>")) << browser.raw();
    EXPECT_EQ(browser.raw().rfind("HTTP/1.1 200", 0), 0u) << browser.raw();
    EXPECT_NE(browser.raw().find("<title>Kelmo board</title>"), std::string::npos);
#endif
}

// A module in C++ on the kit's binding, as a module writer would start one.
const char kBindingModule[] = R"(#include <kelmo/host.h>
#include <kelmo/user_record.h>

static void bye() { host_print("Goodbye, %s.\r\n", kelmo::user_record_name(host_user_record())); }

extern "C" __attribute__((visibility("default"))) int32_t kelmo_module_entry(
    const KelmoHostServices *services, void *const *data_block, int32_t, char **)
{
    return host_binding_run(services, data_block, bye);
}
)";

// Runs command in a shell in dir, with pkg-config looking in the install
// below root alone, as for a system whose root that is.
void build_in(const std::string &root, const std::string &dir, const std::string &command)
{
    std::string pc_dir;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root + "/usr/lib"))
        if (entry.path().filename() == "kelmo-module.pc") pc_dir = entry.path().parent_path();
    ASSERT_FALSE(pc_dir.empty()) << "no kelmo-module.pc installed";
    const ProcessResult r = run_process({"/usr/bin/env", "PKG_CONFIG_SYSROOT_DIR=" + root,
                                         "PKG_CONFIG_LIBDIR=" + pc_dir, "/bin/sh", "-c",
                                         "cd '" + dir + "' && " + command},
                                        "", std::chrono::seconds(60));
    ASSERT_EQ(r.exit_status, 0) << command << "\n" << r.out << r.err;
}

TEST_F(Installed, RunsModulesBuiltOutsideTheTreeFromTheKitAlone)
{
    TempDir work, board;
    std::filesystem::copy(at("/usr/share/doc/kelmo-dev/examples/greet.c"), work.file("greet.c"));
    work.write("bye.cpp", kBindingModule);
    build_in(at(""), work.path(),
             "cc -std=c99 -Wall -Wextra -Werror -shared -fPIC -Wl,--no-undefined -o GREET.so greet.c "
             "$(pkg-config --cflags kelmo-module)");
    build_in(at(""), work.path(),
             "c++ -std=c++17 -Wall -Wextra -Werror -shared -fPIC -Wl,--no-undefined -o BYE.so bye.cpp "
             "$(pkg-config --cflags --libs kelmo-module)");

    std::filesystem::copy(at("/usr/share/kelmo/sample"), board.path());
    PtyProcess caller({at("/usr/bin/bbs-host"), "--settings", board.path(), "--user", "Ann Smith",
                       "--modules", work.path(), "--log", board.file("activity.log"), "greet", "BYE"});
    ASSERT_TRUE(caller.wait_for("Hello, Ann Smith! Press any key.")) << caller.output();
    EXPECT_FALSE(caller.wait_for("Goodbye", std::chrono::milliseconds(200))) << "did not wait for a key";
    caller.type("x");
    EXPECT_TRUE(caller.wait_for("Goodbye, Ann Smith.")) << caller.output();
    EXPECT_EQ(caller.wait_exit(), 0) << caller.output();
    const std::string log = board.read("activity.log");
    EXPECT_NE(log.find("module \"greet\" ended"), std::string::npos) << log;
    EXPECT_NE(log.find("module \"BYE\" ended"), std::string::npos) << log;
}

TEST(InstalledUnits, StartTheHostWithTheShippedDefaults)
{
    // At a real prefix, so that the programs the units name are there.
    TempDir prefix, board;
    install_tree("", prefix.path() + "/usr");
    std::filesystem::copy(prefix.path() + "/usr/share/kelmo/sample", board.path());
    const std::string defaults = read_file(prefix.path() + "/usr/etc/default/kelmo");
    const std::string units = prefix.path() + "/usr/lib/systemd/system/";
    const std::map<std::string, std::string> swaps = {
        {"/var/lib/kelmo", board.path()}, {"/run/kelmo", board.file("run")}, {"0.0.0.0:2323", "127.0.0.1:0"}};

    HostProcess listener(exec_start(read_file(units + "kelmo.service"), defaults, swaps));
    const int port = wait_for_listening_port(listener);
    ASSERT_NE(port, 0) << listener.err();
    TelnetClient telnet(port);
    EXPECT_TRUE(telnet.wait_for(kFirstStatus)) << telnet.text();

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    HostProcess one(exec_start(read_file(units + "kelmo@.service"), defaults, swaps),
                    {{0, pair[1]}, {1, pair[1]}});
    close(pair[1]);
    TelnetClient socket_caller = TelnetClient::adopt(pair[0]);
    EXPECT_TRUE(socket_caller.wait_for(kFirstStatus)) << one.err();
}

TEST(InstalledUnits, PassSystemdAnalyzeVerify)
{
    // Installed at a real prefix, so that the programs the units name exist.
    TempDir prefix;
    install_tree("", prefix.path() + "/usr");
    const std::string units = prefix.path() + "/usr/lib/systemd/system/";
    const ProcessResult r = run_process({"/usr/bin/env", "MANPATH=" + prefix.path() + "/usr/share/man",
                                         "systemd-analyze", "verify", units + "kelmo.service",
                                         units + "kelmo.socket", units + "kelmo@.service"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST(ManualPage, IsCleanForGroffAndHoldsEveryOptionOfHelp)
{
    const std::string page = kBuild + "/docs/bbs-host.1";
    for (const char *device : {"-Tutf8", "-Tps"}) {
        const ProcessResult r = run_process({"/usr/bin/groff", "-ww", "-z", "-man", device, page});
        EXPECT_EQ(r.exit_status, 0) << device;
        EXPECT_EQ(r.err, "") << device;
    }
    const std::string roff = read_file(page);
    for (const char *section : {".SH OPTIONS", ".SH EXIT STATUS", ".SH FILES", ".SH EXAMPLES"})
        EXPECT_NE(roff.find(section), std::string::npos) << section;

    const ProcessResult help = run_process({kBuild + "/bin/bbs-host", "--help"});
    ASSERT_EQ(help.exit_status, 0);
    const std::regex option(R"(--[a-z][a-z0-9-]*)");
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option);
         it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    EXPECT_GT(options.size(), 20u) << help.out;  // the table, not a stray mention
    for (const std::string &name : options)
        EXPECT_TRUE(std::regex_search(roff, std::regex("\\n\\.TP\\n\\\\f\\[V\\]" + name + "[ \\\\]")))
            << name << " is in --help but not among the manual page's options";
}

}  // namespace
}  // namespace kelmo::test
