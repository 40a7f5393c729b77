// What a run holds open, and what a way out of the middle of it must undo so
// that no failure costs the log: a failure the driver meets, a fatal error
// of the manager or the EMS layer (which end the program with exit()), and
// an interruption (Ctrl-C, SIGTERM, SIGHUP) all come here. The guard owns
// the undo: it works from the run's state (run_state.h), its stage and handles.
#pragma once

#include "app/run_state.h"

// The exit hook and the interruption handler, once, before anything is made.
void guard_install();
// Undoes what the stage calls for and closes the copy and the new output:
// a copy or a new output cut short is removed; an input being replaced gets
// the former log back from the copy, which then goes (work file) or takes
// the backup's name (-B). Whatever cannot be undone is named on the console.
void undo_run();
// The names of a run's copy, in the work file's directory: the work file's
// own ("~QUILVEX"), then, while live runs hold those, "~QUILVE1" to
// "~QUILV99" (k from 0), with the extension ext, into path (PATH_FIELD
// bytes). 0, or -1 when it would be too long.
constexpr int COPY_NAMES = 100;
// The result of a call that gives a file a name (dos_rename_new, dos_name_new):
// 1 when the name has moved, also where its directory could not be committed
// (-1 with DOSERR_WRITE_FAULT).
int name_moved(int result);
int copy_name(int k, const char* ext, char* path);
// The console line that names a complete copy of the former log.
void show_log_kept(const char* copy_path);
// The copy's end: closed, then removed (work file) or renamed to the backup
// (-B), or kept and named (keep_copy). 0, or -1 after naming the copy on the
// console when that failed.
int settle_copy();
