#include "board/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <string>

namespace kelmo {
namespace {

void notify(const std::string &state)
{
    if (std::getenv("NOTIFY_SOCKET") != nullptr) sd_notify(0, state.c_str());
}

}  // namespace

void notify_ready(std::string_view status) { notify("READY=1\nSTATUS=" + std::string(status)); }

void notify_stopping() { notify("STOPPING=1"); }

}  // namespace kelmo
