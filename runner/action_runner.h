// KELMORUN: performs, in order 1 to 5, the host menu function configured
// for each item the caller on line has tagged.  It has no screen of its own.
#pragma once

// The main routine of the module: reads everything first, so a menu
// function that rewrites a settings file changes nothing for this run.
void run_actions();
