#include "board/logon/logon.h"

#include <strings.h>

#include <cstring>

#include "board/ini_store.h"
#include "board/logon/line_editor.h"
#include "board/logon/users_file.h"
#include "board/quoted.h"

namespace kelmo {
namespace {

constexpr int kTries = 3;
constexpr size_t kNameLength = kMaxCallerName;
// Bytes of UTF-8: room for a password of PC letters stored before keys
// were read as UTF-8 (board/logon/users_file.h), up to three bytes each.
constexpr size_t kPasswordLength = 3 * kMaxPassword;

// The prompts of one log-on, all within one deadline.
class Prompter {
public:
    Prompter(CallerLink &link, std::chrono::microseconds limit)
        : link_(link), deadline_(std::chrono::steady_clock::now() + limit) {}

    // The line typed after prompt, or nothing when time ran out or the
    // caller went away.  A masked line (a password) is wiped by the caller.
    std::optional<std::string> ask(const char *prompt, size_t max, char mask);
    void say(const std::string &text) { link_.send(text); }
    bool out_of_time() const { return out_of_time_; }

private:
    CallerLink &link_;
    std::chrono::steady_clock::time_point deadline_;
    LineEditor editor_{kNameLength, 0};
    bool out_of_time_ = false;
};

std::optional<std::string> Prompter::ask(const char *prompt, size_t max, char mask)
{
    editor_.begin(max, mask);
    if (!link_.send(prompt)) return std::nullopt;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            out_of_time_ = true;
            return std::nullopt;
        }
        std::string byte;  // one at a time: nothing after Enter is taken from the modules
        if (!link_.receive(byte, 1, left)) return std::nullopt;
        std::string echo;
        size_t consumed = 0;
        bool done = editor_.push(byte, echo, consumed);
        if (!echo.empty() && !link_.send(echo)) return std::nullopt;
        if (done) {
            std::string line = editor_.line();
            editor_.wipe();
            return line;
        }
    }
}

void wipe(std::string &secret)
{
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

using MaybeLoggedOn = std::optional<LoggedOn>;

// A new caller picks a free name and a password; nothing when they do not
// get one, refused when the password cannot be hashed.
Result<MaybeLoggedOn> new_caller(Prompter &p, UsersFile &users, const LogonConfig &config,
                                 ActivityLog &log, const std::string &peer)
{
    auto name = p.ask("New name: ", kNameLength, 0);
    if (!name) return MaybeLoggedOn();
    if (auto bad = bad_caller_name(*name)) {
        p.say("That name cannot be used: " + *bad + ".\r\n");
        return MaybeLoggedOn();
    }
    if (users.find(*name) || strcasecmp(name->c_str(), "NEW") == 0) {
        p.say("That name is taken.\r\n");
        return MaybeLoggedOn();
    }
    p.say("A password has " + std::to_string(kMinPassword) + " characters at least.\r\n");
    auto password = p.ask("Password: ", kPasswordLength, '*');
    auto again = password ? p.ask("Again: ", kPasswordLength, '*') : std::nullopt;
    MaybeLoggedOn made;
    Problem unhashed;
    if (!again) {
    } else if (*password != *again) {
        p.say("The passwords differ.\r\n");
    } else if (auto bad = bad_password(*password)) {
        p.say("That password cannot be used: " + *bad + ".\r\n");
    } else if (auto added = users.add(*name, config.new_flags, *password, false); !added) {
        unhashed = added.problem();
    } else if (*added == AddResult::taken) {
        p.say("That name is taken.\r\n");
    } else {
        log.write("new caller " + in_quotes(*name) + " from " + peer);
        made = LoggedOn{*name, config.new_flags};
    }
    if (password) wipe(*password);
    if (again) wipe(*again);
    if (unhashed) return Failed{*unhashed};
    return made;
}

// The caller who logged on, nothing when none did; refused when a new
// caller's password could not be hashed.
Result<MaybeLoggedOn> take_tries(CallerLink &link, const LogonConfig &config, ActivityLog &log,
                                 const std::string &peer)
{
    UsersFile users(config.users_file);
    Prompter p(link, config.limit);
    if (config.new_users) p.say("New here? Answer NEW to sign up.\r\n");
    // Only failed log-ons use up tries; sign-ups are bounded by the deadline.
    for (int failed = 0; failed < kTries;) {
        auto name = p.ask("Name: ", kNameLength, 0);
        if (!name) break;
        if (config.new_users && strcasecmp(name->c_str(), "NEW") == 0) {
            auto made = new_caller(p, users, config, log, peer);
            if (!made || *made) return made;
            if (p.out_of_time()) break;
            continue;
        }
        if (auto bad = bad_caller_name(*name)) {
            log.write("log-on failed for " + in_quotes(*name) + " from " + peer);
            if (config.failed) config.failed();
            p.say("That name cannot be used: " + *bad + ".\r\n");
            ++failed;
            continue;
        }
        auto password = p.ask("Password: ", kPasswordLength, '*');
        if (!password) break;
        auto entry = users.check(*name, *password);
        wipe(*password);
        if (entry) {
            log.write("caller " + in_quotes(entry->name) + " logged on from " + peer);
            return MaybeLoggedOn(LoggedOn{entry->name, entry->flags});
        }
        log.write("log-on failed for " + in_quotes(*name) + " from " + peer);
        if (config.failed) config.failed();
        p.say("Wrong name or password.\r\n");
        ++failed;
    }
    if (p.out_of_time()) log.write("log-on from " + peer + " took too long");
    p.say(p.out_of_time() ? "\r\nGoodbye.\r\n" : "Goodbye.\r\n");
    return MaybeLoggedOn();
}

}  // namespace

std::optional<LoggedOn> log_on(CallerLink &link, const LogonConfig &config, ActivityLog &log,
                               const std::string &peer)
{
    try {
        auto logged_on = take_tries(link, config, log, peer);
        if (logged_on) return *logged_on;
        tell_names_unchecked(link, log, peer, logged_on.problem());
    } catch (const IniError &e) {
        tell_names_unchecked(link, log, peer, e.what());
    } catch (const UsersError &e) {
        tell_names_unchecked(link, log, peer, e.what());
    }
    return std::nullopt;
}

void tell_names_unchecked(CallerLink &link, ActivityLog &log, const std::string &peer,
                          const std::string &why)
{
    log.write("cannot check the name of the caller from " + peer + ": " + why);
    link.send("\r\nThe board cannot check names just now.\r\n");
}

}  // namespace kelmo
