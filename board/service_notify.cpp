#include "board/service_notify.h"

#include <cstdlib>
#include <string>

#include "board/systemd_calls.h"

namespace kelmo {
namespace {

void notify(const std::string &state)
{
    if (std::getenv("NOTIFY_SOCKET") != nullptr) systemd_notify(state.c_str());
}

}  // namespace

void notify_ready(std::string_view status) { notify("READY=1\nSTATUS=" + std::string(status)); }

void notify_stopping() { notify("STOPPING=1"); }

}  // namespace kelmo
