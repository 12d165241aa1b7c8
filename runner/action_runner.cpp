/*
 * Loads the current user's tags and the menu settings in one call, then hands the tagged items to
 * the host one by one.
 */
#include "runner/action_runner.h"

#include "host/host.h"
#include "host/user_record.h"
#include "settings/settings.h"

void run_actions()
{
    RunnerSettings settings;
    int16_t tags[kItems];
    load_runner_settings(kelmo::user_record_name(host_user_record()), tags,
                         &settings);
    for (int n = 0; n < kItems; ++n)
        if (tags[n] == 1) host_menu_function(settings.funct[n], settings.do_text[n]);
}
