/*
 * Passes start-up and screen display on to the host, with the key hook registered first and the
 * flag test last.
 */
#include "kit/startup.h"

#include "host/host.h"
#include "host/user_record.h"
#include "kit/keys.h"

void module_start()
{
    host_install_handler(KELMO_HANDLER_LOCAL_KEY, local_key_hook,
                         host_module_context());
    if ((kelmo::user_record_flags(host_user_record()) &
         kelmo::kChoiceScreenFlag) == 0)
        host_exit();
}

void show_screen_file(const char *name)
{
    host_show_begin();
    host_show_file(name, "");
    host_show_end();
}
