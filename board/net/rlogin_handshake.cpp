#include "board/net/rlogin_handshake.h"

#include "board/net/big_endian.h"

namespace kelmo {
namespace {

const char *const kFieldNames[] = {"client user", "server user", "terminal type"};
constexpr std::string_view kWindowMagic = "\xff\xffss";
constexpr size_t kWindowMessage = 12;

}  // namespace

void RloginHandshake::fail(std::string why)
{
    status_ = Status::bad;
    problem_ = "bad rlogin handshake: " + why;
}

size_t RloginHandshake::push(std::string_view bytes)
{
    size_t taken = 0;
    while (taken < bytes.size() && status_ == Status::more) {
        const char c = bytes[taken++];
        if (field_ < 0) {
            if (c != '\0') fail("it does not open with a NUL");
            field_ = 0;
        } else if (c != '\0') {
            std::string &f = fields_[field_];
            if (f.size() == kMaxField)
                fail(std::string(kFieldNames[field_]) + " longer than " + std::to_string(kMaxField) +
                     " bytes");
            f += c;
        } else if (++field_ == 3) {
            const size_t slash = fields_[2].find('/');
            hello_ = {fields_[0], fields_[1], fields_[2].substr(0, slash),
                      slash == std::string::npos ? "" : fields_[2].substr(slash + 1)};
            status_ = Status::done;
        }
    }
    return taken;
}

void RloginHandshake::end()
{
    if (status_ != Status::more) return;
    fail(field_ < 0 ? "nothing came" : std::string("no ") + kFieldNames[field_]);
}

std::string RloginInput::push(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        held_ += c;
        const size_t n = held_.size();
        if (n <= kWindowMagic.size() && held_ != kWindowMagic.substr(0, n)) {
            // Not a window message after all: the caller's bytes, up to
            // what could still open one.
            while (!held_.empty() && held_ != kWindowMagic.substr(0, held_.size())) {
                out += held_[0];
                held_.erase(0, 1);
            }
        } else if (n == kWindowMessage) {
            const std::string_view m(held_);
            window_ = Window{big_endian16(m.substr(4)), big_endian16(m.substr(6))};
            held_.clear();
        }
    }
    return out;
}

}  // namespace kelmo
