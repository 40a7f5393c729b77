// The run's state after the command line: its mode, its four files, the
// handles it holds and the stage of its undo, in one structure, `run`. The
// command line fills it, the driver's phases read it, the run guard undoes
// what it says (run_guard.h).
#pragma once
#include <cstdint>

#include "platform/dos/dos.h"

constexpr int PATH_FIELD = 80;   // absolute path and its NUL: at most 79 characters
constexpr int DRIVE_FIELD = 3;   // "C:"
constexpr int DIR_FIELD = 66;    // "\LOG\OLD\": at most 65 characters
// The last component of a path of at most 79 characters ("C:\" and 76 more):
// the name and the extension are kept whole, so that a name derived from the
// input's (its backup) never runs into another file's.
constexpr int NAME_FIELD = PATH_FIELD - 3;  // at most 76 characters
constexpr int EXT_FIELD = PATH_FIELD - 3;   // ".TXT", ".log": at most 76 characters with the dot

// A log is indexed by signed 32-bit offsets: it must be shorter than this.
constexpr int64_t LOG_SIZE_LIMIT = int64_t{1} << 31;

// One file of the run. Copied whole when one file is derived from another.
struct PathRecord {
    char path[PATH_FIELD];    // absolute path, NUL-terminated
    char drive[DRIVE_FIELD];  // drive letter and colon
    char dir[DIR_FIELD];      // from the root, beginning and ending with a separator
    char name[NAME_FIELD];    // file name without extension
    char ext[EXT_FIELD];      // extension with its leading dot
    DosStamp stamp;           // the file's DOS date and time
    int32_t size;             // the file's length in bytes
};

// The exit statuses of a run: complete; refused or failed with the log
// unchanged (the command line's errors too); ended by the memory manager.
enum : int { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_VM_FAILED = 255 };
// The largest pages of the manager, in KB: an index that outgrows the
// stores is made again with pages twice as large up to these.
constexpr unsigned LARGEST_PAGE_K = 16;

// What the run makes of the log, fixed by the command line.
enum RunMode {
    MODE_NEW_FILE,     // a second file name: the sorted log goes into it, the input is only read
    MODE_WORK_FILE,    // in place: the copy is the work file, removed once the sorted log is in place
    MODE_BACKUP,       // in place with -B: the copy becomes the backup
    MODE_FROM_STREAM,  // a new file from a log read once (a pipe, a device): the work file holds its
                       // copy, which the sorted log is written from
};

// What is left to undo when the run ends before its end.
enum RunStage {
    STAGE_IDLE,       // nothing of the run to undo
    STAGE_COPYING,    // the copy or a new output exists; the input is as it was
    STAGE_REPLACING,  // the sorted log goes over the input; the copy is whole and committed
    STAGE_WRITING,    // the sorted log goes into a new output file
    STAGE_SETTLING,   // the sorted log is in place and committed; the copy goes or becomes the backup
};

struct RunState {
    RunMode mode;             // set by the command line once every argument is read
    PathRecord input_file;    // the log (logs joined: the last input, with the length of all)
    PathRecord output_file;   // the sorted log: a named file, or the input itself
    PathRecord backup_file;   // -B: the copy that stays
    PathRecord work_file;     // the copy, "~QUILVEX.$$$": in place (beside the backup with -B), or a stream's
    int16_t input_is_stream;  // the input (one of them, joined) is a pipe or a device: read once, in order
    RunStage stage;           // what a way out of the run must undo
    int input;                // the log as the command line opened it; reopened to be written in place and
                              // locked for the whole run; -1 when not open (joined: each input's own)
    int copy;                 // the copy under the work file's name; -1 when none is open
    int output;               // a new output file; -1 when none (in place the input is the output)
    int copy_made;            // this run created the copy, so it is this run's to remove
    int output_regular;       // the new output is a disk file (not a device or a pipe)
    int output_made;          // the new output was created or cut by this run and is a disk file
    int keep_copy;            // the work file holds text the sorted log lacks: it stays, named
    int copy_unnamed;         // the copy (of a log read once) has no name: it vanishes with its handle
    const char* copy_path;    // where the copy stands (its work file's name once it has none)
    const char* output_path;  // the new output's path, for its removal
};
extern RunState run;

// The sorted log goes over the input (MODE_WORK_FILE, MODE_BACKUP).
inline int run_in_place() { return run.mode == MODE_WORK_FILE || run.mode == MODE_BACKUP; }
// The run copies the log while it reads it and writes the sorted log from
// the copy: in place, and a log read once.
inline int run_has_copy() { return run.mode != MODE_NEW_FILE; }
