// The command line: options, the four files of a run and the mode they select.
// parse_command_line returns only with a valid command line; on any error it
// shows the usage text with the offending argument and ends with status 1.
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

extern PathRecord input_file;   // the log
extern PathRecord output_file;  // the sorted log: a named file, or the input itself
extern PathRecord backup_file;  // -B: the copy that stays
extern PathRecord work_file;    // the copy, "~QUILVEX.$$$": in place (beside the backup with -B), or of a stream
extern int input_handle;        // the input as the command line opened it ("-": standard input), kept for the run
extern int16_t input_is_stream; // the input is a pipe or a device: read once, in order, into the work file

extern int16_t opt_quiet;       // -S: show_message shows nothing
extern int16_t opt_backup;      // after parsing: 1 only when in place with a backup
extern int16_t opt_work;        // after parsing: 1 only when in place with a work file
extern int16_t opt_copy_stamp;  // -C
extern int16_t opt_date;        // -D
extern int16_t opt_time;        // -T
extern int16_t opt_ref_stamp;   // -R
extern DosStamp requested_stamp;

void parse_command_line(int argc, char** argv);
