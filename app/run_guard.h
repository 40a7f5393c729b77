// What a run holds open, and what a way out of the middle of it must undo so
// that no failure costs the log: a failure the driver meets, a fatal error
// of the manager or the EMS layer (which end the program with exit()), and
// an interruption (Ctrl-C, SIGTERM, SIGHUP) all come here.
#pragma once

enum RunStage {
    STAGE_IDLE,       // nothing of the run to undo
    STAGE_COPYING,    // the copy or a new output exists; the input is as it was
    STAGE_REPLACING,  // the sorted log goes over the input; the copy is whole and committed
    STAGE_WRITING,    // the sorted log goes into a new output file
    STAGE_SETTLING,   // the sorted log is in place and committed; the copy goes or becomes the backup
};

struct RunFiles {
    RunStage stage;
    int input;           // the log, locked for the whole run; -1 when not open
    int copy;            // the copy under the work file's name; -1 when none is open
    int output;          // a new output file; -1 when none (in place the input is the output)
    int copy_made;       // this run created the copy, so it is this run's to remove
    int output_regular;  // the new output is a disk file (not a device or a pipe)
    int output_made;     // the new output was created or cut by this run and is a disk file
    int keep_copy;       // the work file holds text the sorted log lacks: it stays, named
    int copy_unnamed;    // the copy (of a log read once) has no name: it vanishes with its handle
    const char* copy_path;    // where the copy stands (its work file's name once it has none)
    const char* output_path;
};
extern RunFiles run_files;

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
int copy_name(int k, const char* ext, char* path);
// The console line that names a complete copy of the former log.
void show_log_kept(const char* copy_path);
// The copy's end: closed, then removed (work file) or renamed to the backup
// (-B), or kept and named (keep_copy). 0, or -1 after naming the copy on the
// console when that failed.
int settle_copy();
