// Program start on the host: reads the test faults (QUILVEX_TEST_FAIL,
// QUILVEX_TEST_CALLS) and every platform setting once, sets up the drive
// table, the charset, the heap and the EMS and XMS drivers, and gives the
// arguments in code page 932 as the host gave them (on Windows from its own
// command line; *argc is then their number). A bad setting ends the program
// with a one-line message on standard error and status 1.
#pragma once

char** plat_startup(int* argc, char** argv);

// Reads the settings and the host working directory again and rebuilds the
// charset, the drive table and the heap capacity (not the drivers): for tests
// that change the environment. Null, or the one-line message of a bad setting
// (nothing is changed then).
const char* plat_reload();
