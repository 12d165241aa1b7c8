/*
 * Runs board sessions against a scripted caller link, a temporary directory and a virtual clock,
 * then compares the bytes sent, the activity log and the returned status. A test writes the
 * settings files, queues the caller's input in link.chunks, and either runs a module or calls the
 * session directly. Output is held until the session polls for a key, waits or pauses, so tests do
 * one of these before looking at link.sent. Once the chunks run out the caller counts as gone
 * unless link.stay is set. The input queue, the key detector and the descriptor link are also
 * tested by themselves, without a session.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "board/link/fd_link.h"
#include "board/link/key_activity.h"
#include "board/module_loader.h"
#include "board/module_services.h"
#include "board/quoted.h"
#include "tests/support/fake_link.h"
#include "tests/support/process.h"

namespace kelmo {
namespace {

using test::FakeLink;
using test::TempDir;
using test::VirtualClock;

// Sessions here read the virtual clock: no test waits for real time.
SessionConfig on_virtual_time(SessionConfig config)
{
    // Durations can be compared for equality below only because the session reads the same clock
    // as the test.
    config.now = &VirtualClock::now;
    return config;
}

// The node number and name must match those given to the ActivityLog in each fixture. The events
// compared below carry neither.
std::vector<std::string> log_events(const TempDir &dir)
{
    return test::log_events(dir.read("activity.log"), R"(node 1 "Ann Smith")");
}

// Member order matters: the log and the session take paths from dir in their initialisers, and the
// session refers to link and log, so it is declared last and destroyed first.
struct Board {
    TempDir dir;
    FakeLink link;
    ActivityLog log{dir.file("activity.log"), 1, "Ann Smith"};
    // After the name come the caller's flags, here 0, then the idle limit and the time limit, both
    // left at their defaults. The last list names the board's own files, which menu function 1
    // must not show.
    ModuleServices session{on_virtual_time({dir.path() + "/", dir.path(), KELMO_MODULE_DIR, "Ann Smith", 0,
                                            {}, {}, {dir.file("activity.log"), dir.file("users.ini")}}),
                           link, log};

    // Writes each pair as a menu item numbered from 1, so {{"3", ""}, {"2", "after"}} becomes
    // Funct1=3, Do1=, Funct2=2, Do2=after. The line holds the caller's switches, one digit per
    // item. It must run before run_module, since the modules get their items from these files.
    void items(const std::vector<std::pair<std::string, std::string>> &functions,
               const std::string &line)
    {
        std::string kit;
        for (size_t n = 0; n < functions.size(); ++n)
            kit += "Funct" + std::to_string(n + 1) + "=" + functions[n].first + "\nDo" +
                   std::to_string(n + 1) + "=" + functions[n].second + "\n";
        dir.write("ZUL!KIT.INI", kit);
        dir.write("KELMO!.INI", "Ann Smith=" + line + "\n");
    }
};

TEST(SessionMenuFunctions, EachIsPerformedAndLoggedWithItsOptionEscaped)
{
    Board b;
    // The stored name and the option differ in case, so this also checks that a screen file is
    // found whatever its case. Nothing from the 0x1A byte on may reach the caller.
    b.dir.write("News.Ans", "\x1b[1mnews\x1a" "SAUCE00 trailing record");
    b.items({{"0", "nothing"}, {"1", "NEWS.ANS"}, {"2", "say \"hi\" \\o/"},
             {"9", "tab\there"}, {"1", "../secret.ans"}},
            "1,1,1,1,1");
    EXPECT_EQ(b.session.run_module("kelmorun"), RunOutcome::ran);
    // Only the screen file and the text of function 2 reach the caller, the text unescaped and
    // with CR LF added. Function 0, the unknown function 9 and the refused file send nothing.
    EXPECT_EQ(b.link.sent, "\x1b[1mnews" "say \"hi\" \\o/\r\n");
    // Escaping belongs to the log alone: quotes and backslashes get a backslash and the tab
    // becomes \x09. A function is logged before it is tried, so the refusal of ../secret.ans
    // follows its own menu function line, and the run still goes on to its end.
    EXPECT_EQ(log_events(b.dir), (std::vector<std::string>{
        "module \"kelmorun\" started",
        "menu function 0 \"nothing\"",
        "menu function 1 \"NEWS.ANS\"",
        "menu function 2 \"say \\\"hi\\\" \\\\o/\"",
        "menu function 9 \"tab\\x09here\" unknown",
        "menu function 1 \"../secret.ans\"",
        "screen file \"../secret.ans\" refused: not a plain file name",
        "module \"kelmorun\" ended",
    }));
}

// A large screen file reaches the caller in pieces, never held whole.
TEST(SessionMenuFunctions, AScreenFileGoesOutInBoundedPiecesUpToItsEndMark)
{
    Board b;
    b.link.stay = true;
    std::string art;
    // Builds just over 3 MiB of coloured, numbered rows, so a piece that is lost, repeated or out
    // of order changes the text.
    for (int i = 0; art.size() < (3u << 20); ++i)
        art += "\x1b[" + std::to_string(30 + i % 8) + "mrow " + std::to_string(i) + "\r\n";
    b.dir.write("BIG.ANS", art + "\x1a" "SAUCE00 trailing record");
    // A menu function can be performed without a module running. The poll_key that follows sends
    // whatever is still held.
    b.session.menu_function(1, "big.ans");
    char key = 0;
    b.session.poll_key(key);
    // Compared inside EXPECT_TRUE so that a failure prints two sizes, not megabytes of screen
    // data.
    EXPECT_TRUE(b.link.sent == art) << b.link.sent.size() << " bytes sent of " << art.size();
    size_t largest = 0;
    for (const std::string &piece : b.link.sends) largest = std::max(largest, piece.size());
    // With 256 KiB as the bound, a file of more than 3 MiB needs at least twelve sends.
    EXPECT_LE(largest, 256u * 1024);
}

TEST(SessionMenuFunctions, PauseWaitsForAKeyAndACallerGoneEndsTheRun)
{
    Board b;
    b.items({{"3", ""}, {"3", "Hit a key"}, {"2", "after"}}, "1,1,1,0,0");
    // The empty chunk is a read that brings nothing, which must not end the pause; "k" does. The
    // second pause then finds no input left, and as link.stay is not set the caller is gone.
    b.link.chunks = {"", "k"};
    EXPECT_EQ(b.session.run_module("KELMORUN"), RunOutcome::caller_gone);
    // An empty option gives the default prompt. The line break comes only after a key has ended
    // the pause, so the second prompt has none.
    EXPECT_EQ(b.link.sent, "Press any key\r\nHit a key");
    std::vector<std::string> events = log_events(b.dir);
    EXPECT_EQ(events.back(), "module \"KELMORUN\" ended: caller gone");
    EXPECT_EQ(std::count(events.begin(), events.end(), "menu function 2 \"after\""), 0);
}

TEST(SessionMenuFunctions, NestedModulesStopAtTheDepthLimit)
{
    Board b;
    // The item runs the same module again, and each level reads the same settings, so only the
    // depth limit ends the chain.
    b.items({{"4", "KelmoRun"}}, "1,0,0,0,0");
    b.link.stay = true;
    EXPECT_EQ(b.session.run_module("kelmorun"), RunOutcome::ran);
    std::vector<std::string> events = log_events(b.dir);
    // The log keeps the spelling each run was asked for: the outermost is "kelmorun", the nested
    // ones "KelmoRun". Both have to be counted to get all starts.
    EXPECT_EQ(std::count(events.begin(), events.end(), "module \"kelmorun\" started") +
                  std::count(events.begin(), events.end(), "module \"KelmoRun\" started"),
              1 + kMaxNesting);
    // Each level holds a single function 4, so only the deepest one asks for a level too many and
    // there is one refusal. The 4 in this text goes with kMaxNesting: the outer run and four
    // nested ones start, five in all.
    EXPECT_EQ(std::count(events.begin(), events.end(),
                         "module \"KelmoRun\" refused: nested more than 4 deep"),
              1);
}

TEST(SessionMenuFunctions, ANestedModuleLeavingEarlyEndsOnlyItself)
{
    Board b;  // flags 0: the choice screen turns the caller away at once
    b.items({{"4", "kelmo"}, {"2", "after"}}, "1,1,0,0,0");
    b.link.stay = true;
    EXPECT_EQ(b.session.run_module("kelmorun"), RunOutcome::ran);
    // The outer module carries on with its second item after the nested one has left. The choice
    // screen itself has sent nothing.
    EXPECT_EQ(b.link.sent, "after\r\n");
    std::vector<std::string> events = log_events(b.dir);
    EXPECT_NE(std::find(events.begin(), events.end(), "module \"kelmo\" ended"), events.end());
    EXPECT_EQ(events.back(), "module \"kelmorun\" ended");
}

TEST(SessionAdmission, ACallerTurnedAwayByTheChoiceScreenIsLoggedWithTheFlagLacking)
{
    const std::string why = "caller \"Ann Smith\" lacks flag bit 1 (value 2): choice screen not shown";
    struct Case { uint32_t flags; bool turned_away; };
    // Only bit 1 decides. 0xFFFFFFFD has all the other bits set and is still turned away, while 2
    // alone is enough, and 3 shows that a further bit does no harm.
    for (const Case c : {Case{0, true}, Case{0xFFFFFFFD, true}, Case{2, false}, Case{3, false}}) {
        Board b;
        b.items({{"0", ""}}, "0,0,0,0,0");
        b.link.chunks = {"\x1b"};  // Escape, for a caller who is let in
        // The flags are fixed when a session is built, so each case gets a session of its own on
        // the board's link and log. The board's own session, with flags 0, stays idle.
        ModuleServices session{on_virtual_time({b.dir.path() + "/", b.dir.path(), KELMO_MODULE_DIR,
                                                "Ann Smith", c.flags}),
                               b.link, b.log};
        session.run_module("Kelmo");
        std::vector<std::string> events = log_events(b.dir);
        EXPECT_EQ(std::count(events.begin(), events.end(), why), c.turned_away ? 1 : 0) << c.flags;
        if (c.turned_away) {
            // The whole log is compared here, so a caller turned away leaves no other event
            // behind.
            EXPECT_EQ(events, (std::vector<std::string>{"module \"Kelmo\" started", why,
                                                        "module \"Kelmo\" ended"}));
        }
    }
}

// Adds a second session that loads modules from the test directory, for a caller with flags 2. The
// base is constructed first, so dir, link and log are ready for it. Both sessions share the link
// and the log.
struct ProbeBoard : Board {
    ModuleServices probe{on_virtual_time({dir.path() + "/", dir.path(), KELMO_TEST_MODULE_DIR, "Ann Smith", 2}),
                         link, log};
};

// A plug-in loaded before a fork is taken over by the first run after it,
// and every run starts from a fresh image: the one before is unloaded first.
TEST(ModuleLoader, EveryRunStartsFromAFreshImage)
{
    ProbeBoard b;
    preload_module(KELMO_TEST_MODULE_DIR "/probe.so");
    b.link.stay = true;
    for (int run = 0; run < 3; ++run) {
        // Each run gets its own chunk: Ctrl-R makes the probe print its count and q ends it. An
        // image kept from the run before would answer <run 2> the second time.
        b.link.chunks.push_back("\x12q");  // Ctrl-R: how often this image ran
        EXPECT_EQ(b.probe.run_module("probe"), RunOutcome::ran);
    }
    EXPECT_EQ(b.link.sent, "<run 1><run 1><run 1>");
}

TEST(SessionHooks, LocalKeysReachTheRunningModulesHandlerFromInsideAHostCall)
{
    ProbeBoard b;
    std::vector<bool> kept;
    // The second read brings nothing. The hook presses the local keys during that read, which puts
    // the handler's output between the "a" and the "b".
    b.link.chunks = {"a", "", "b", "q"};
    b.link.stay = true;
    int receives = 0;
    b.link.on_receive = [&] {
        if (++receives == 2) {
            // local_key returns whether the running module's handler took the key: the probe takes
            // 0x3B00 and leaves 0x5300. Before and after the run there is no handler, so even
            // 0x3B00 gives false.
            kept.push_back(b.probe.local_key(0x3B00));
            kept.push_back(b.probe.local_key(0x5300));
        }
    };
    EXPECT_FALSE(b.probe.local_key(0x3B00));
    EXPECT_EQ(b.probe.run_module("PROBE"), RunOutcome::ran);
    EXPECT_EQ(kept, (std::vector<bool>{true, false}));
    EXPECT_EQ(b.link.sent, "a<local 3B00>b");
    EXPECT_FALSE(b.probe.local_key(0x3B00));
}

TEST(SessionHooks, HostExitEndsOnlyTheModuleAndEndOfInputEndsTheSession)
{
    ProbeBoard b;
    // "a" is echoed and "x" makes the probe leave through the host, which still counts as a normal
    // run. "b" stays queued for the second run, which echoes it and then meets the end of input.
    b.link.chunks = {"ax", "b"};
    b.link.stay = true;
    EXPECT_EQ(b.probe.run_module("probe"), RunOutcome::ran);
    EXPECT_EQ(b.link.sent, "a");
    b.link.stay = false;
    EXPECT_EQ(b.probe.run_module("probe"), RunOutcome::caller_gone);
    EXPECT_EQ(b.link.sent, "ab");
    EXPECT_TRUE(b.probe.caller_gone());
}

TEST(SessionSettings, FailuresAreLoggedAndReadAsMissing)
{
    Board b;
    // A directory under the file's name makes reading fail although the name exists. The stale
    // buffer must still come back as an empty string.
    std::filesystem::create_directory(b.dir.file("ZUL!KIT.INI"));
    char buffer[100] = "stale";
    b.session.read_ini(b.dir.file("ZUL!KIT.INI").c_str(), "Do1", buffer, 99);
    EXPECT_STREQ(buffer, "");
    // Stored as it stands, this value would add a line of its own, Evil=1, to the settings file.
    // It is refused, and the file compared at the end shows no trace of it.
    b.session.write_ini(b.dir.file("KELMO!.INI").c_str(), "Ann Smith", "1,0\r\nEvil=1");
    b.session.write_ini(b.dir.file("KELMO!.INI").c_str(), "Ann Smith", "1,0,0,0,0");
    // The count leaves out the closing NUL: with 3, the stored "1,0,0,0,0" is cut to "1,0" and the
    // buffer needs four bytes. The key is matched whatever its case.
    b.session.read_ini(b.dir.file("KELMO!.INI").c_str(), "ann smith", buffer, 3);
    EXPECT_STREQ(buffer, "1,0");
    std::vector<std::string> events = log_events(b.dir);
    ASSERT_EQ(events.size(), 3u);
    // rfind with position 0 tests for a prefix. The rest of the message is shown only when the
    // check fails.
    EXPECT_EQ(events[0].rfind("settings read as missing: ", 0), 0u) << events[0];
    EXPECT_EQ(events[1].rfind("cannot store \"Ann Smith\": ", 0), 0u) << events[1];
    EXPECT_EQ(events[2], "stored \"Ann Smith\"=\"1,0,0,0,0\" in " + b.dir.file("KELMO!.INI"));
    EXPECT_EQ(b.dir.read("KELMO!.INI"), "Ann Smith=1,0,0,0,0\n");
}

TEST(SessionOutput, IsSentInOnePieceWhenTheModuleWaits)
{
    Board b;
    b.link.stay = true;
    struct Case { int16_t column, row; const char *bytes; };
    // goto_xy takes column then row, while the escape sequence has the row first: column 5, row 3
    // gives 3;5. Both are kept within 1 to 999, so 0 and -4 become 1 and 1, and 2000 and 1000
    // become 999.
    const Case places[] = {{5, 3, "\x1b[3;5H"}, {1, 1, "\x1b[1;1H"}, {0, -4, "\x1b[1;1H"},
                           {80, 25, "\x1b[25;80H"}, {2000, 1000, "\x1b[999;999H"}};
    std::string expected = "a";
    b.session.print("a");
    for (const Case &c : places) {
        b.session.goto_xy(c.column, c.row);
        expected += c.bytes;
    }
    b.session.clear_eol();
    expected += "\x1b[K";
    EXPECT_TRUE(b.link.sends.empty());
    // Starts at a value other than 0, so the check below proves that a poll without a key clears
    // it.
    char key = 1;
    EXPECT_EQ(b.session.poll_key(key), Status::go_on);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(b.link.sends, std::vector<std::string>{expected});
    // Nothing is held at this point, so this pause adds no entry to sends, not even an empty one.
    // The pause after "b" does send.
    b.session.delay(0);
    b.session.print("b");
    b.session.delay(0);
    EXPECT_EQ(b.link.sends, (std::vector<std::string>{expected, "b"}));
}

TEST(SessionOutput, APauseLastsItsWholeLengthWhileKeysArrive)
{
    Board b;
    // Keys arrive while the pause runs. They must neither cut its 30 ms short nor get lost, so the
    // two polls afterwards return them in order.
    b.link.chunks = {"k", "", "j"};
    b.link.stay = true;
    const auto start = VirtualClock::now();
    EXPECT_EQ(b.session.delay(30), Status::go_on);
    EXPECT_EQ(VirtualClock::now() - start, std::chrono::milliseconds(30));
    char key = 0;
    b.session.poll_key(key);
    EXPECT_EQ(key, 'k');
    b.session.poll_key(key);
    EXPECT_EQ(key, 'j');
}

TEST(SessionHangUp, EndsTheModuleOnlyAtItsNextKeyWait)
{
    Board b;
    b.link.chunks = {"\r"};  // then gone
    char key = 0;
    EXPECT_EQ(b.session.poll_key(key), Status::go_on);
    EXPECT_EQ(key, '\r');
    const auto start = VirtualClock::now();
    EXPECT_EQ(b.session.delay(10000), Status::go_on);  // learns the caller is gone, ends at once
    EXPECT_EQ(VirtualClock::now() - start, std::chrono::seconds(0));
    EXPECT_TRUE(b.session.caller_gone());
    // From here the caller is known to be gone, yet output, settings and menu functions all return
    // go_on. A module halfway through saving can therefore finish, and the value read back shows
    // that it was stored. Only a call that asks for a key reports the end.
    EXPECT_EQ(b.session.print("dropped"), Status::go_on);
    EXPECT_EQ(b.session.goto_xy(1, 1), Status::go_on);
    EXPECT_EQ(b.session.write_ini(b.dir.file("KELMO!.INI").c_str(), "Ann Smith", "1,0,0,0,1"),
              Status::go_on);
    char buffer[12] = "";
    EXPECT_EQ(b.session.read_ini(b.dir.file("KELMO!.INI").c_str(), "Ann Smith", buffer, 11),
              Status::go_on);
    EXPECT_STREQ(buffer, "1,0,0,0,1");
    EXPECT_EQ(b.session.menu_function(2, "said to nobody"), Status::go_on);
    EXPECT_EQ(b.session.poll_key(key), Status::caller_gone);
    EXPECT_EQ(b.session.wait_for_key(), Status::caller_gone);
    EXPECT_EQ(b.link.sent, "");
    EXPECT_EQ(b.session.gone_reason(), "hang-up");
}

// A link that always has more to give than it is asked for.
class FloodLink : public CallerLink {
public:
    // Keeps the size of each request, which shows how much room the queue believed it had.
    std::vector<size_t> asked;
    bool receive(std::string &in, size_t max, std::chrono::microseconds) override
    {
        asked.push_back(max);
        in.append(std::min<size_t>(max, 40000), 'k');
        return true;
    }
    bool send(std::string_view) override { return true; }
};

TEST(SessionInput, AFloodFillsTheQueueAndThenWaitsInTheLink)
{
    FloodLink link;
    InputQueue queue(link);
    for (int i = 0; i < 4; ++i) queue.pump(std::chrono::microseconds(0));
    // The queue holds 65536 bytes. The first read fills 40000 of them, which leaves 25536 to ask
    // for, and after that it is full and asks for 0. Taking one byte makes room for exactly one.
    EXPECT_EQ(link.asked, (std::vector<size_t>{65536, 25536, 0, 0}));
    char c = 0;
    EXPECT_TRUE(queue.take(c));
    queue.pump(std::chrono::microseconds(0));
    EXPECT_EQ(link.asked.back(), 1u);
    // The limit of 100000 below ends the loop even if take() keeps finding bytes.
    size_t taken = 0;
    while (queue.take(c) && taken < 100000) ++taken;
    EXPECT_GE(taken, 65536u);  // nothing lost: every byte the link gave comes out
}

// A link that gives the next of its chunks on each receive.
class ChunkLink : public CallerLink {
public:
    std::vector<std::string> chunks;
    bool receive(std::string &in, size_t max, std::chrono::microseconds) override
    {
        // True means the caller is still there; a link without chunks is merely silent.
        if (chunks.empty()) return true;
        in += chunks.front().substr(0, max);
        // What did not fit under max stays at the front for the next receive, so a full queue
        // costs no bytes.
        chunks.front().erase(0, max);
        if (chunks.front().empty()) chunks.erase(chunks.begin());
        return true;
    }
    bool send(std::string_view) override { return true; }
};

// The ring starts again from its beginning whenever it empties; bytes keep
// their order whether it wraps, empties or fills.
TEST(SessionInput, BytesComeOutInTheOrderTheyCame)
{
    ChunkLink link;
    std::string sent;
    // The 70000 bytes are more than the queue's 65536, so that chunk has to be taken in more than
    // one read.
    for (size_t size : {3, 1, 50000, 40000, 2, 70000, 9}) {
        std::string chunk(size, ' ');
        // Each letter follows from its place in the whole stream and repeats after 23, so a lost
        // or swapped stretch shows unless it is a multiple of 23 long.
        for (char &c : chunk) c = static_cast<char>('a' + sent.size() % 23), sent += c;
        link.chunks.push_back(chunk);
    }
    InputQueue queue(link);
    std::string got;
    char c = 0;
    // Takes a few, then many, so the queue empties, wraps and fills.
    for (size_t round = 0; got.size() < sent.size() && round < 1000; ++round) {
        queue.pump(std::chrono::microseconds(0));
        // Every third round, starting with the first, takes up to 45000 bytes and the two between
        // take 7 each, which lets the queue run full in one stretch and empty in another.
        for (size_t n = round % 3 ? 7 : 45000; n > 0 && queue.take(c); --n) got += c;
    }
    EXPECT_EQ(got, sent);
}

// Keys come as UTF-8 (board/link/charset_link.h); a module reads PC bytes,
// a character split between reads as one key once it is whole.
TEST(SessionInput, ModulesReadTheCallersKeysAsPcBytes)
{
    Board b;
    // The reads split é (C3 A9) and U+263A (E2 98 BA) in the middle. The literal is broken before
    // the "a" because it would otherwise be read as another digit of \xBA.
    b.link.chunks = {"\xC3", "\xA9\xE2\x98", "\xBA" "a\xE2\x95\x94"};
    std::vector<int> polls;
    // The loop ends when the caller is gone and no key came with that status. A 0 among the polls
    // would fail the comparison, so half a character must not count as a poll without a key.
    for (char key = 0; b.session.poll_key(key) == Status::go_on || key != 0;)
        polls.push_back(static_cast<unsigned char>(key));
    // é is 0x82 and the double-line corner U+2554 is 0xC9 in the PC character set. The face U+263A
    // arrives as a question mark.
    EXPECT_EQ(polls, (std::vector<int>{0x82, '?', 'a', 0xC9}));
}

TEST(SessionMenuFunctions, NeverShowTheBoardsOwnFiles)
{
    Board b;
    b.link.stay = true;
    b.dir.write("KELMO!.INI", "Bob=1,1,1,1,1\n");
    b.dir.write("users.ini", "Bob=2,$y$secret\n");
    b.dir.write("KELMO!.INI.lock", "");
    b.dir.write("ZUL!KIT.INI.tmp", "Do1=x\n");
    b.dir.write("Visible.ans", "shown");
    // The first six names cover the settings files, their lock and temporary forms, and the two
    // files listed in the session's configuration, several in another case than on disk. The last
    // one must be shown, which proves that the silence before it comes from a refusal.
    for (const char *name : {"kelmo!.ini", "ZUL!KIT.INI", "KELMO!.INI.lock", "zul!kit.ini.tmp",
                             "activity.log", "USERS.INI", "visible.ans"})
        b.session.menu_function(1, name);
    char key = 0;
    b.session.poll_key(key);
    EXPECT_EQ(b.link.sent, "shown");
}

TEST(SessionSettings, ModulesReachOnlyFilesOfTheSettingsDirectory)
{
    Board b;
    b.dir.write("KELMO!.INI", "Ann Smith=1,1,1,1,1\n");
    std::filesystem::create_directory(b.dir.file("sub"));
    b.dir.write("sub/KELMO!.INI", "Ann Smith=0,0,0,0,1\n");
    struct Case { std::string path; const char *value; };
    const std::string dir = b.dir.path() + "/";
    // Only a plain file name directly below the directory is accepted. The third path leaves by
    // ".." and comes back to the very same file, yet reads as missing: the form of the path
    // counts, not where it leads.
    const Case cases[] = {
        {dir + "KELMO!.INI", "1,1,1,1,1"},
        {dir + "sub/KELMO!.INI", ""},
        {dir + "../" + std::filesystem::path(b.dir.path()).filename().string() + "/KELMO!.INI", ""},
        {"/etc/passwd", ""},
        {dir, ""},
    };
    for (const Case &c : cases) {
        char buffer[12] = "stale";
        b.session.read_ini(c.path.c_str(), "Ann Smith", buffer, 11);
        EXPECT_STREQ(buffer, c.value) << c.path;
    }
    b.session.write_ini((dir + "sub/KELMO!.INI").c_str(), "Ann Smith", "1,0,0,0,0");
    EXPECT_EQ(b.dir.read("sub/KELMO!.INI"), "Ann Smith=0,0,0,0,1\n");
    EXPECT_TRUE(b.session.store_failed());
}

TEST(SessionSettings, AFailedStoreIsToldToTheCaller)
{
    Board b;
    b.link.stay = true;
    std::filesystem::create_directory(b.dir.file("KELMO!.INI"));  // cannot be replaced
    // The module itself is told nothing of the failure. It shows in store_failed(), in the log,
    // and in the message the caller gets with the next output.
    EXPECT_EQ(b.session.write_ini(b.dir.file("KELMO!.INI").c_str(), "Ann Smith", "1,0,0,0,0"),
              Status::go_on);
    EXPECT_TRUE(b.session.store_failed());
    char key = 0;
    b.session.poll_key(key);
    EXPECT_EQ(b.link.sent, "\r\nYour choice could not be saved.\r\n");
    std::vector<std::string> events = log_events(b.dir);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("cannot store \"Ann Smith\": ", 0), 0u) << events[0];
}

TEST(SessionInput, AnIdlePauseAndKeyPollAskTheLinkOnce)
{
    Board b;
    b.link.stay = true;
    int receives = 0;
    b.link.on_receive = [&] { ++receives; };
    char key = 0;
    for (int step = 0; step < 5; ++step) {
        b.session.delay(1);
        const int after_pause = receives;
        b.session.poll_key(key);
        EXPECT_EQ(receives, after_pause) << step;  // answered by the pause that just ended
    }
    b.session.poll_key(key);  // a second poll in a row asks again
    // Guards the checks in the loop: had the hook never been called, 0 would equal 0 at each step.
    EXPECT_GT(receives, 0);
    const int before = receives;
    b.session.poll_key(key);
    EXPECT_EQ(receives, before + 1);
}

// Terminal chatter (NULs, cursor and focus reports) arriving all the time
// does not keep an idle caller on line; one typed key among it does.  The
// chatter comes once a turn: chatter alone ends the session exactly at the
// idle limit, and chatter with a key keeps it for several limits' time.
TEST(SessionInput, OnlyKeysResetTheIdleClock)
{
    using namespace std::chrono;
    using namespace std::string_literals;
    constexpr milliseconds kIdle(500);
    struct Case { std::string chatter; bool stays; };
    // The s suffix keeps the leading NUL; as plain literals both strings would end before their
    // first byte.
    const Case cases[] = {{"\0\x1b[12;40R\x1b[I\x1b[O"s, false}, {"\0\x1b[12;40Rx"s, true}};
    for (const Case &c : cases) {
        TempDir dir;
        FakeLink link;
        link.stay = true;
        bool due = false;  // the chatter once a turn, at the pause's first read
        link.on_receive = [&] {
            if (std::exchange(due, false)) link.chunks.push_back(c.chatter);
        };
        ActivityLog log{dir.file("activity.log"), 1, "Ann Smith"};
        const auto start = VirtualClock::now();
        ModuleServices session{on_virtual_time({dir.path() + "/", dir.path(), KELMO_MODULE_DIR, "Ann Smith", 0, kIdle}),
                               link, log};
        // The case that stays is watched for 1500 ms, three limits. The other may take up to 20 s,
        // so its loop normally ends because the session does.
        const auto until = start + (c.stays ? 3 * kIdle : 40 * kIdle);
        char key = 0;
        while (VirtualClock::now() < until && !session.caller_gone()) {
            due = true;
            session.delay(5);
            // One poll for each byte of chatter empties the queue, so nothing is carried into the
            // next turn.
            for (size_t n = 0; n < c.chatter.size(); ++n) session.poll_key(key);
        }
        EXPECT_EQ(session.caller_gone(), !c.stays) << escape_controls(c.chatter);
        if (!c.stays) {
            EXPECT_EQ(session.gone_reason(), "idle too long");
            EXPECT_EQ(VirtualClock::now() - start, kIdle);
        }
    }
}

// The time limit ends a session however busy its caller, exactly on time,
// with a farewell.
TEST(SessionInput, TheTimeLimitEndsASessionOfKeysOnTime)
{
    using namespace std::chrono;
    constexpr milliseconds kLimit(1000);
    TempDir dir;
    FakeLink link;
    link.stay = true;
    bool due = false;  // a key once a turn
    link.on_receive = [&] {
        if (std::exchange(due, false)) link.chunks.push_back("k");
    };
    ActivityLog log{dir.file("activity.log"), 1, "Ann Smith"};
    const auto start = VirtualClock::now();
    // The idle limit of 300 ms is shorter than the time limit of 1000 ms. The session reaches the
    // second only because a key each turn keeps resetting the first.
    ModuleServices session{on_virtual_time({dir.path() + "/", dir.path(), KELMO_MODULE_DIR, "Ann Smith", 0,
                                            milliseconds(300), kLimit}),
                           link, log};
    char key = 0;
    while (VirtualClock::now() < start + 3 * kLimit && !session.caller_gone()) {
        due = true;
        session.delay(5);
        session.poll_key(key);
    }
    EXPECT_EQ(session.gone_reason(), "time limit");
    EXPECT_EQ(VirtualClock::now() - start, kLimit);
    EXPECT_TRUE(link.sent.ends_with("Your time is up, goodbye.\r\n")) << escape_controls(link.sent);
}

TEST(KeyActivity, TellsKeysFromTerminalReports)
{
    using namespace std::string_literals;
    struct Case { std::string bytes; const char *keys; };  // keys: 'k' where a key ends
    // One mark for each byte: push() returns true on the byte that completes a key. In
    // "\x1b\x1b[B" the second ESC completes the first as a key and starts a sequence that ends at
    // B, hence ".k.k".
    const Case cases[] = {
        {"ab\r", "kkk"},
        {"\0\0"s, ".."},
        {"\x1b[A", "..k"},             // a cursor key
        {"\x1b[12;40R", "........"},   // a cursor position report
        {"\x1b[I\x1b[O", "......"},     // focus in and out
        {"\x1bx", ".k"},               // Alt-x, or Escape then x: a key either way
        {"\x1b\x1b[B", ".k.k"},         // Escape, then a cursor key
        {"\x1b[2~", "...k"},           // Insert
        {"\x1b[R", "..k"},             // no parameters: not a report
    };
    for (const Case &c : cases) {
        // The detector remembers an unfinished sequence, so each case starts with a new one.
        KeyActivity keys;
        std::string seen;
        for (char b : c.bytes) seen += keys.push(b) ? 'k' : '.';
        EXPECT_EQ(seen, c.keys) << escape_controls(c.bytes);
    }
}

TEST(FdLinkOutput, WaitsForRoomInsteadOfLosingBytes)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int small = 4096;
    // A small send buffer makes the 1 MiB below overrun it many times.
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string bytes(1 << 20, '\0');
    // The pattern repeats every 251 bytes, which does not divide the 8192-byte reads, so a missing
    // block shifts all that follows.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    std::string received;
    // Reading must run beside send(), which waits for room: on one thread neither would get any
    // further. The test looks at received only after join().
    std::thread reader([&] {
        char buffer[8192];
        while (received.size() < bytes.size()) {
            ssize_t n = read(pair[1], buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
        }
    });
    FdLink link(pair[0], pair[0]);
    EXPECT_TRUE(link.send(bytes));  // far more than the socket holds: EAGAIN on the way
    shutdown(pair[0], SHUT_WR);     // the reader ends even when bytes went missing
    reader.join();
    EXPECT_TRUE(received == bytes);
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
}  // namespace kelmo
