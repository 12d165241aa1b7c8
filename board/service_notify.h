// Telling systemd how the service is doing (Type=notify): only when it
// started us with NOTIFY_SOCKET, a no-op otherwise.
#pragma once

#include <string_view>

namespace kelmo {

// Callers can connect; status is shown by systemctl status.
void notify_ready(std::string_view status);
// The service is on its way out.
void notify_stopping();

}  // namespace kelmo
