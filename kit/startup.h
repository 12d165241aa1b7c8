// What the editor runs once at start, before it paints anything.
#pragma once

// Installs local_key_hook as the local-console key handler (kind 6), then
// ends the module through host_exit, with nothing painted, for a caller
// whose flags word lacks bit 1 (value 2); the other bits do not count.
// The hook stays installed in either case.
void module_start();

// Has the host show the screen file name (a file name with extension, no
// directory): show begin, show name with the text "", show end.
void show_screen_file(const char *name);
