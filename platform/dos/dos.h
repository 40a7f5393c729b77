// DOS-style file, drive and environment services of the host platform.
// The system's code (app/, vm/, memsvc/) reaches the host only through these
// calls. Paths are DOS paths in code page 932 ("C:\LOG\A.TXT"); failures come
// back as -1 (or 0 / null where noted), with the cause kept for dos_perror.
#pragma once
#include <cstddef>
#include <cstdint>

// A file's date and time as the DOS file system packs them (INT 21h 5700h).
struct DosStamp {
    uint16_t time;  // 15-11 hours, 10-5 minutes, 4-0 seconds / 2
    uint16_t date;  // 15-9 year - 1980, 8-5 month, 4-0 day
};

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

int dos_open(const char* path, int mode);        // handle or -1
int dos_create(const char* path);                // create or truncate, read/write; handle or -1
int dos_create_new(const char* path);            // exclusive create, owner-only rw; -1 (DOSERR_FILE_EXISTS) if it exists
int32_t dos_read(int handle, void* buf, uint32_t count);         // bytes read, 0 at end, -1 on error
int32_t dos_write(int handle, const void* buf, uint32_t count);  // bytes written (short on a full disk), -1 on error
int32_t dos_seek(int handle, int32_t offset, int origin);        // new position or -1
int dos_close(int handle);                       // 0 or -1
int dos_delete(const char* path);                // 0 or -1
// The length of a regular file below 2 GB; -1 for a longer file and for
// anything whose length the host cannot tell (a pipe, a device): dos_size64
// tells the two apart.
int32_t dos_filelength(int handle);
int dos_get_ftime(int handle, DosStamp* stamp);  // 0 or -1
int dos_set_ftime(int handle, const DosStamp* stamp);  // 0 or -1
int dos_exists(const char* path);                // 1 when a file or directory of that name exists
int dos_is_directory(const char* path);          // 1 when the path names a directory (attribute 10h of 4300h)
// 1 when both paths name the same existing host file (device and inode), else 0.
int dos_same_file(const char* a, const char* b);
// 1 when the open handle and the path name the same existing host file, else 0.
int dos_same_file_handle(int handle, const char* path);
// The handle of standard input, open from the program's start (as on DOS).
enum : int { DOS_STDIN = 0 };
int dos_last_error();                            // DOS error code of the last failed call

// Commit (INT 21h 68h): the file's data, and the directory entry of the name
// the handle was opened or created by, are on stable storage when it returns.
// A device or pipe has nothing to commit (0).
int dos_commit(int handle);                      // 0 or -1
// Renames from to to, replacing a file of that name (a link found there is
// itself replaced, never written through); both directory entries are on
// stable storage when it returns. 0 or -1; -1 with DOSERR_WRITE_FAULT means
// the file has its new name but the directories could not be committed.
// Across drives of different host file systems: DOSERR_NOT_SAME_DEVICE.
int dos_rename(const char* from, const char* to);
// dos_rename that never replaces: -1 with DOSERR_FILE_EXISTS when the name to
// is taken (also by another program's rename at the same moment).
int dos_rename_new(const char* from, const char* to);
// A hint, carried out by a thread of the platform's own while the caller goes
// on: the file at path is about to be replaced or removed and will not be
// read, so its contents cached by the host may go now rather than when it
// goes. The file does not change; nothing is reported.
void dos_drop_cache_later(const char* path);
// Takes the exclusive lock on the whole file for as long as the handle is
// open; never waits. Every other open of the file conflicts with it: another
// process's, one by another name or link, another in this program. -1 with
// DOSERR_LOCK_VIOLATION (or DOSERR_SHARING_VIOLATION) when it is held. On a
// network file system the handle may need to be open for writing.
int dos_lock(int handle);
// Sets the file's length (cutting or extending it); the position is unchanged.
int dos_truncate(int handle, int32_t length);    // 0 or -1
// Device information word (INT 21h 4400h): DOS_DEVINFO_DEVICE set for
// anything but a regular disk file (a device, a pipe, a FIFO).
enum : uint16_t { DOS_DEVINFO_DEVICE = 0x0080 };
int dos_devinfo(int handle, uint16_t* info);     // 0 or -1
// The file's whole length, also at 2 GB and beyond. -1 (DOSERR_SEEK) when the
// host cannot tell it (a pipe, a device).
int dos_size64(int handle, int64_t* size);
// The swap file: created exclusively with owner-only permission, like
// dos_create_new; where the host allows it the name is removed at once and
// the file lives on through its handle (*name_kept 0), so that no way out of
// the program leaves it behind. Handle or -1.
int dos_create_temp(const char* path, int* name_kept);
// A file with no name, on the file system of path's directory, that
// vanishes with its handle however the program ends, unless dos_name_new
// names it. Handle, or -1 where the host or its file system has none (or
// the directory is not there).
int dos_create_unnamed(const char* path);
// Gives a file of dos_create_unnamed the name path, never replacing a file
// there (-1 with DOSERR_FILE_EXISTS); its directory entry is on stable
// storage when it returns 0.
int dos_name_new(int handle, const char* path);

// Interruption (Ctrl-C, Ctrl-Break, SIGINT, SIGTERM, SIGHUP, a closed console).
// Once a handler is set, an interruption is held until the program's main
// thread next enters a dos_* call, a stream's read or write of its file, or
// dos_check_break; the handler then runs there, on that thread, with the kind
// of interruption. A blocking read or write (a pipe, a terminal) that an
// interruption ends runs it too, and goes on afterwards. While it runs,
// further interruptions are held (and run after it, if it returns) and every
// call works as usual. A handler that closes streams or files must end the
// program (dos_break_exit) rather than return: it may have run inside a call
// on one of them. dos_break_exit ends the program as that interruption would
// have ended it (after flushing the console); on Linux the parent sees the
// process killed by the signal. Calls made on other threads never run the
// handler. A null handler gives interruptions their default action again.
enum : int {
    DOS_BREAK_CTRL_C = 1,     // Ctrl-C; SIGINT
    DOS_BREAK_CTRL_BREAK = 2, // Ctrl-Break
    DOS_BREAK_TERMINATE = 3,  // SIGTERM; the system shutting down
    DOS_BREAK_HANGUP = 4,     // SIGHUP; the console closed
};
typedef void (*DosBreakHandler)(int how);        // how: a DOS_BREAK_* kind
int dos_set_break_handler(DosBreakHandler handler);  // 0, or -1 when the host refused
void dos_check_break();
// Holds interruptions (hold 1) while the caller does what must not be cut
// short, such as the undoing of a run cut short: they wait, and the handler
// runs for them when the last hold is let go (hold 0), in that call. Holds
// nest; calls made on other threads do nothing.
void dos_hold_break(int hold);
[[noreturn]] void dos_break_exit(int how);

// The standard error-report routine: writes text, ": ", the description of
// the last host error number and a line end to standard error.
void dos_perror(const char* text);

// Drives: 0 = A in dos_get_drive; 1 = A (0 = current) in the others.
int dos_get_drive();                             // current drive, 0 = A (INT 21h 19h)
// Current directory of a drive without drive and leading "\" (INT 21h 47h):
// "" for the root, "HOME\U\LOGS" otherwise. 0, or -1 when the drive is not
// mapped, its directory cannot be converted, or it does not fit in size.
int dos_get_cwd(int drive, char* buf, size_t size);
// Free bytes for the user on the drive's file system (or QUILVEX_FREE_<L>).
// 0, or -1 when it cannot be read.
int dos_get_free(int drive, uint64_t* bytes);

// Environment value (converted to code page 932 when the host is UTF-8), or null.
const char* dos_getenv(const char* name);

// Free bytes for the user on the host file system that holds the directory
// of dos_path (a file's path: "C:\OUT\LOG.TXT" measures C:\OUT), or the
// QUILVEX_FREE_<L> value of the path's drive. 0, or -1 when it cannot be read.
int dos_get_free_path(const char* dos_path, uint64_t* bytes);
// 1 when argument index of the vector plat_startup gave (0 the program's
// name) reached the program in code page 932; 0 when it has no code page 932
// form and was passed with the host's bytes as they are, so that it names no
// file and must be refused. Indexes plat_startup did not convert give 1.
int dos_arg_valid(int index);
// dos_getenv gives this text for a value that has no code page 932 form: it
// is no valid path on any drive, so a directory named by it is not found.
inline constexpr char DOS_UNUSABLE_VALUE[] = "\xFF";
