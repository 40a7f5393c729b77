// The codes DOS gives its callers, which the host speaks too: it opens and
// seeks by the DOS modes, reports each failure as a DOS error code, and
// tells the DOS services which interruption came. The DOS services'
// interface (platform/dos/dos.h) gives them to the program.
#pragma once

// Open modes for dos_open (always binary: no translation on handles).
enum : int { DOS_READ = 0, DOS_WRITE = 1, DOS_RDWR = 2 };
// Seek origins.
enum : int { DOS_SEEK_SET = 0, DOS_SEEK_CUR = 1, DOS_SEEK_END = 2 };
// DOS extended error codes reported by dos_last_error().
enum : int {
    DOSERR_NONE = 0,
    DOSERR_FILE_NOT_FOUND = 2,
    DOSERR_PATH_NOT_FOUND = 3,
    DOSERR_ACCESS_DENIED = 5,
    DOSERR_NO_MEMORY = 8,  // not enough memory (the platform's own room refused)
    DOSERR_INVALID_DRIVE = 15,
    DOSERR_NOT_SAME_DEVICE = 17,
    DOSERR_SEEK = 25,
    DOSERR_WRITE_FAULT = 29,
    DOSERR_READ_FAULT = 30,
    DOSERR_SHARING_VIOLATION = 32,
    DOSERR_LOCK_VIOLATION = 33,
    DOSERR_DISK_FULL = 39,
    DOSERR_FILE_EXISTS = 80,
    DOSERR_OTHER = 31,  // general failure
};

// The handle of standard input, open from the program's start (as on DOS).
enum : int { DOS_STDIN = 0 };

// The kinds of interruption the host reports (dos_set_break_handler).
enum : int {
    DOS_BREAK_CTRL_C = 1,     // Ctrl-C; SIGINT
    DOS_BREAK_CTRL_BREAK = 2, // Ctrl-Break
    DOS_BREAK_TERMINATE = 3,  // SIGTERM; the system shutting down
    DOS_BREAK_HANGUP = 4,     // SIGHUP; the console closed
};
