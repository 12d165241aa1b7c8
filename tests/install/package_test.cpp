// The Debian packages made from this build tree, kelmo and kelmo-dev:
// named as Debian names packages, holding the installed layout and what a
// sysop's system needs, clean for lintian, and runnable unpacked into a
// temporary root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace kelmo::test {
namespace {

const std::string kBuild = KELMO_BINARY_DIR;

std::string run_ok(const std::vector<std::string> &argv)
{
    const ProcessResult r = run_process(argv, "", std::chrono::seconds(90));
    EXPECT_EQ(r.exit_status, 0) << argv[0] << " " << argv[1] << "\n" << r.out << r.err;
    return r.out;
}

// The packages made in out: kelmo's path, and kelmo-dev's in dev.
std::string make_packages(const TempDir &out, std::string *dev = nullptr)
{
    run_ok({KELMO_CPACK, "-G", "DEB", "--config", kBuild + "/CPackConfig.cmake", "-B", out.path()});
    std::string arch = run_ok({"/usr/bin/dpkg", "--print-architecture"});
    arch.erase(arch.find_last_not_of('\n') + 1);
    if (dev != nullptr) *dev = out.file("kelmo-dev_" KELMO_VERSION "_" + arch + ".deb");
    return out.file("kelmo_" KELMO_VERSION "_" + arch + ".deb");
}

TEST(Package, IsCompleteLintianCleanAndRunsUnpacked)
{
    TempDir out;
    std::string dev;
    const std::string deb = make_packages(out, &dev);
    ASSERT_TRUE(std::filesystem::is_regular_file(deb)) << deb;
    ASSERT_TRUE(std::filesystem::is_regular_file(dev)) << dev;

    const std::string contents = run_ok({"/usr/bin/dpkg-deb", "--contents", deb});
    const char *files[] = {
        "./usr/bin/bbs-host", "./usr/lib/kelmo/kelmo-web-front", "./usr/lib/kelmo/kelmo-ssh-front",
        "./usr/lib/kelmo/modules/kelmo.so", "./usr/lib/kelmo/modules/kelmorun.so",
        "./usr/share/kelmo/sample/ZUL!KIT.INI", "./usr/share/man/man1/bbs-host.1.gz",
        "./usr/lib/systemd/system/kelmo.service", "./usr/lib/systemd/system/kelmo.socket",
        "./usr/lib/systemd/system/kelmo@.service", "./etc/default/kelmo", "./etc/logrotate.d/kelmo",
        "./usr/share/doc/kelmo/copyright",
    };
    for (const char *file : files)
        EXPECT_NE(contents.find(std::string(" ") + file + "\n"), std::string::npos) << file << contents;
    EXPECT_EQ(contents.find("/usr/local"), std::string::npos) << contents;
    EXPECT_EQ(contents.find("/var/"), std::string::npos) << "made by postinst, not shipped\n" << contents;

    // Run-time dependencies come from the libraries the programs link.
    const std::string depends = run_ok({"/usr/bin/dpkg-deb", "--field", deb, "Depends"});
    for (const char *package : {"adduser", "libc6", "libsystemd0", "libwebsockets", "libssh-4", "libvterm0", "libcrypt1"})
        EXPECT_NE(depends.find(package), std::string::npos) << package << " not in " << depends;
    // It ships a logrotate file.
    EXPECT_EQ(run_ok({"/usr/bin/dpkg-deb", "--field", deb, "Recommends"}), "logrotate\n");
    TempDir control;
    run_ok({"/usr/bin/dpkg-deb", "--control", deb, control.path()});
    EXPECT_EQ(control.read("conffiles"), "/etc/default/kelmo\n/etc/logrotate.d/kelmo\n");
    for (const char *script : {"postinst", "prerm", "postrm"})
        run_ok({"/bin/sh", "-n", control.file(script)});

    // The kit alone in kelmo-dev, none of it in kelmo; no maintainer scripts.
    const std::string kit = run_ok({"/usr/bin/dpkg-deb", "--contents", dev});
    for (const char *file : {"./usr/include/kelmo/host_abi.h", "./usr/include/kelmo/host.h",
                             "./usr/include/kelmo/user_record.h", "/libkelmo-module.a",
                             "/pkgconfig/kelmo-module.pc", "./usr/share/doc/kelmo-dev/examples/greet.c",
                             "./usr/share/doc/kelmo-dev/copyright"}) {
        EXPECT_NE(kit.find(std::string(file) + "\n"), std::string::npos) << file << kit;
        EXPECT_EQ(contents.find(std::string(file) + "\n"), std::string::npos) << file;
    }
    EXPECT_EQ(kit.find("/usr/bin/"), std::string::npos) << kit;
    EXPECT_EQ(run_ok({"/usr/bin/dpkg-deb", "--field", dev, "Section"}), "libdevel\n");
    TempDir dev_control;
    run_ok({"/usr/bin/dpkg-deb", "--control", dev, dev_control.path()});
    EXPECT_FALSE(dev_control.exists("postinst"));

    const ProcessResult lintian = run_process({"/usr/bin/lintian", "--fail-on", "error,warning", deb, dev},
                                              "", std::chrono::seconds(90));
    EXPECT_EQ(lintian.exit_status, 0) << lintian.out << lintian.err;
    EXPECT_EQ(lintian.out.find("E: "), std::string::npos) << lintian.out;
    EXPECT_EQ(lintian.out.find("W: "), std::string::npos) << lintian.out;

    TempDir root;
    run_ok({"/usr/bin/dpkg", "-x", deb, root.path()});
    // The README's command lines (the inetd line, the door wrapper) call
    // the host where the package puts it.
    const std::string readme = root.read("usr/share/doc/kelmo/README.md");
    const std::regex called(R"((/[\w/.-]+/bbs-host) )");
    int calls = 0;
    for (auto m = std::sregex_iterator(readme.begin(), readme.end(), called); m != std::sregex_iterator(); ++m, ++calls)
        EXPECT_NE(contents.find(" ." + (*m)[1].str() + "\n"), std::string::npos) << (*m)[0];
    EXPECT_GE(calls, 2);
    TempDir board;
    const ProcessResult preview =
        run_process({root.file("usr/bin/bbs-host"), "--preview", root.file("usr/share/kelmo/sample"),
                     "--user", "Ann Smith", "--out", board.file("first.ans")});
    EXPECT_EQ(preview.exit_status, 0) << preview.err;
    EXPECT_NE(board.read("first.ans").find("Greeting from the sysop"), std::string::npos);
}

// The maintainer scripts run as dpkg runs them, on a root of their own
// (DPKG_ROOT, where the real deb-systemd-helper works too), the system's
// user and file commands stubbed: a sysop's `systemctl enable` links go
// on a purge, with the board's files.
TEST(Package, APurgeRemovesTheLinksEnableMadeAndTheBoardsFiles)
{
    if (access("/usr/bin/deb-systemd-helper", X_OK) != 0) GTEST_SKIP() << "no deb-systemd-helper";
    TempDir out, root, stubs, control;
    const std::string deb = make_packages(out);
    run_ok({"/usr/bin/dpkg", "-x", deb, root.path()});
    run_ok({"/usr/bin/dpkg-deb", "--control", deb, control.path()});
    ASSERT_NE(control.read("postrm").find("rm -rf \"$DPKG_ROOT/var/lib/kelmo\""), std::string::npos)
        << "the purge would remove this machine's board";
    for (const char *command : {"adduser", "getent", "install", "systemctl", "deb-systemd-invoke"}) {
        stubs.write(command, "#!/bin/sh\nexit 0\n");
        chmod(stubs.file(command).c_str(), 0755);
    }
    auto script = [&](const std::string &name, std::vector<std::string> args) {
        std::vector<std::string> argv = {"/usr/bin/env", "DPKG_ROOT=" + root.path(),
                                         "DPKG_MAINTSCRIPT_PACKAGE=kelmo",
                                         "PATH=" + stubs.path() + ":/usr/sbin:/usr/bin:/sbin:/bin",
                                         "/bin/sh", control.file(name)};
        argv.insert(argv.end(), args.begin(), args.end());
        run_ok(argv);
    };
    namespace fs = std::filesystem;
    script("postinst", {"configure", ""});
    // What `systemctl enable kelmo kelmo.socket` makes.
    const std::string links[] = {"etc/systemd/system/multi-user.target.wants/kelmo.service",
                                 "etc/systemd/system/sockets.target.wants/kelmo.socket"};
    for (const std::string &link : links) {
        fs::create_directories(fs::path(root.file(link)).parent_path());
        fs::create_symlink("/usr/lib/systemd/system/" + fs::path(link).filename().string(), root.file(link));
    }
    fs::create_directories(root.file("var/lib/kelmo"));
    root.write("var/lib/kelmo/KELMO!.INI", "Ann=1,0,0,0,0\n");
    fs::create_directories(root.file("var/log/kelmo"));

    script("prerm", {"remove"});
    fs::remove_all(root.file("usr"));  // what dpkg removes
    script("postrm", {"remove"});
    for (const std::string &link : links) EXPECT_TRUE(fs::is_symlink(root.file(link))) << "kept on removal: " << link;
    EXPECT_TRUE(root.exists("var/lib/kelmo/KELMO!.INI"));
    script("postrm", {"purge"});
    for (const std::string &link : links) EXPECT_FALSE(fs::is_symlink(root.file(link))) << link;
    EXPECT_FALSE(root.exists("var/lib/kelmo"));
    EXPECT_FALSE(root.exists("var/log/kelmo"));
}

}  // namespace
}  // namespace kelmo::test
