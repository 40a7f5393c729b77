// The run driver: command line, memory manager, the three phases, the
// output's time stamp, and the exit status of the run.
#pragma once

// The whole run; the exit status (the command line's own errors end the
// program with status 1 before it returns).
int quilvex_run(int argc, char** argv);
