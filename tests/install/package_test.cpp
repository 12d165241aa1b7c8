// The Debian packages made from this build tree, kelmo and kelmo-dev:
// named as Debian names packages, holding the installed layout and what a
// sysop's system needs, clean for lintian, and runnable unpacked into a
// temporary root.
#include <gtest/gtest.h>

#include <filesystem>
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

TEST(Package, IsCompleteLintianCleanAndRunsUnpacked)
{
    TempDir out;
    run_ok({KELMO_CPACK, "-G", "DEB", "--config", kBuild + "/CPackConfig.cmake", "-B", out.path()});
    std::string arch = run_ok({"/usr/bin/dpkg", "--print-architecture"});
    arch.erase(arch.find_last_not_of('\n') + 1);
    const std::string deb = out.file("kelmo_" KELMO_VERSION "_" + arch + ".deb");
    const std::string dev = out.file("kelmo-dev_" KELMO_VERSION "_" + arch + ".deb");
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
    TempDir board;
    const ProcessResult preview =
        run_process({root.file("usr/bin/bbs-host"), "--preview", root.file("usr/share/kelmo/sample"),
                     "--user", "Ann Smith", "--out", board.file("first.ans")});
    EXPECT_EQ(preview.exit_status, 0) << preview.err;
    EXPECT_NE(board.read("first.ans").find("Greeting from the sysop"), std::string::npos);
}

}  // namespace
}  // namespace kelmo::test
