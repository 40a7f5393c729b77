// The command line: options and the four files of a run, into the run's
// state (run_state.h) with the mode they select. parse_command_line returns
// only with a valid command line; on any error it shows the usage text with
// the offending argument and ends with status 1.
#pragma once
#include <cstdint>

#include "app/run_state.h"
#include "platform/dos/dos.h"

// The options as given; what -B and -W make of the run is run.mode.
extern int16_t opt_quiet;       // -S: show_message shows nothing
extern int16_t opt_backup;      // -B given
extern int16_t opt_work;        // -W given
extern int16_t opt_copy_stamp;  // -C
extern int16_t opt_date;        // -D
extern int16_t opt_time;        // -T
extern int16_t opt_ref_stamp;   // -R
extern DosStamp requested_stamp;  // what -C, -D, -T and -R ask of the output's stamp

void parse_command_line(int argc, char** argv);
