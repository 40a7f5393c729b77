// The operating system under the platform: the file, time, interruption,
// text, environment, directory and console operations its shared code
// needs, and nothing else. Each host fills them in files of its own
// (host_linux*.cpp, host_windows*.cpp, chosen by the build); nothing above
// this header knows which host it runs on.
//
// Every operation returns a HostStatus that the caller must look at:
//   HOST_OK           done;
//   HOST_FAILED       not done, the failure recorded with plat_fail (its DOS
//                     error code, and the host's own error number for
//                     dos_perror);
//   HOST_INTERRUPTED  an interruption ended a blocking wait before anything
//                     was done (for a write: before the rest was done); the
//                     caller lets the break handler run and calls again.
// Paths are host paths (as host_path makes them); handles are the small
// non-negative numbers the platform hands out as DOS handles.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

enum HostStatus : int { HOST_OK = 0, HOST_FAILED = -1, HOST_INTERRUPTED = -2 };

// What the host tells about an open file or a name.
struct HostFileInfo {
    bool regular = false;    // a regular disk file (else a device, pipe, FIFO, directory)
    bool directory = false;  // a directory
    int64_t size = -1;       // bytes; -1 when the host cannot tell (anything but a regular file)
    uint64_t device = 0;     // identity: two names or handles with the same device
    uint64_t file = 0;       //   and file number are one file
    int64_t mtime = 0;       // modification time, seconds since 1970-01-01 00:00:00 UTC
};

// Files by name. Opening a directory fails (DOSERR_ACCESS_DENIED); a missing
// directory on the way is DOSERR_PATH_NOT_FOUND, a missing file
// DOSERR_FILE_NOT_FOUND. mode is DOS_READ, DOS_WRITE or DOS_RDWR.
[[nodiscard]] HostStatus host_open(const char* path, int mode, int* handle);
// Creates the file, or truncates the one there, open for reading and writing.
[[nodiscard]] HostStatus host_create(const char* path, int* handle);
// Creates the file only when nothing at all has the name (not even a link to
// nowhere): DOSERR_FILE_EXISTS else. Owner-only read and write permission.
[[nodiscard]] HostStatus host_create_new(const char* path, int* handle);
// host_create_new for a file that is to vanish with its handle, however the
// program ends: *name_kept 0 when nothing is left for the caller to delete
// (the name is removed at once, or the host removes it with the last
// handle), 1 when the caller deletes the name after closing.
[[nodiscard]] HostStatus host_create_temp(const char* path, int* handle, int* name_kept);
// A new file with no name in any directory, on the file system of path's
// directory, open for reading and writing with owner-only permission, that
// vanishes with its handle however the program ends (Linux: O_TMPFILE);
// HOST_FAILED where the host or the file system has none. host_link_new
// gives such a file the name path, never replacing (DOSERR_FILE_EXISTS),
// its directory entry on stable storage when it returns HOST_OK.
[[nodiscard]] HostStatus host_create_unnamed(const char* path, int* handle);
[[nodiscard]] HostStatus host_link_new(int handle, const char* path);
[[nodiscard]] HostStatus host_delete(const char* path);
// Gives the file from the name to, replacing a file there: a link found at
// to is itself replaced, never written through. Both directories' entries
// are on stable storage when it returns HOST_OK. HOST_FAILED with
// DOSERR_WRITE_FAULT means the names have changed but their commit failed.
[[nodiscard]] HostStatus host_rename(const char* from, const char* to);
// host_rename that never replaces: DOSERR_FILE_EXISTS when anything has the
// name to (a link to nowhere included); atomic, so that of two such renames
// to one name one fails.
[[nodiscard]] HostStatus host_rename_new(const char* from, const char* to);
[[nodiscard]] HostStatus host_path_info(const char* path, HostFileInfo* info);  // through links

// Handles.
// At most count bytes from the file offset; *got fewer only at the end of the file.
[[nodiscard]] HostStatus host_pread(int handle, void* buf, size_t count, int64_t offset, size_t* got);
// Sequential read from where the handle stands (a pipe, a device): what one
// read gives, at least one byte unless at the end (*got 0).
[[nodiscard]] HostStatus host_read(int handle, void* buf, size_t count, size_t* got);
// Writes all count bytes where the handle stands. On HOST_FAILED or
// HOST_INTERRUPTED *put says how many went out first.
[[nodiscard]] HostStatus host_write(int handle, const void* buf, size_t count, size_t* put);
// origin DOS_SEEK_SET, DOS_SEEK_CUR or DOS_SEEK_END; *pos the new position.
[[nodiscard]] HostStatus host_seek(int handle, int64_t offset, int origin, int64_t* pos);
// Writes all count bytes at the file offset; the handle's position stays.
// On HOST_FAILED or HOST_INTERRUPTED *put says how many went out first.
[[nodiscard]] HostStatus host_pwrite(int handle, const void* buf, size_t count, int64_t offset, size_t* put);
// Starts putting the bytes [offset, offset + length) written so far on
// stable storage and returns without waiting for them; only a later
// host_commit says they are there. HOST_OK also where the host or the file
// has no such request (nothing is started then); HOST_FAILED when the
// device reported a failure of what was written.
[[nodiscard]] HostStatus host_start_writeback(int handle, int64_t offset, int64_t length);
// The handle is released whatever the status.
[[nodiscard]] HostStatus host_close(int handle);
// The regular file at path (not one a link there names) will not be read:
// where the host keeps its contents cached, they may go now (the file does
// not change). HOST_OK also where there is nothing to do: no file of that
// name, not a regular file, no such request on the host.
[[nodiscard]] HostStatus host_drop_cache(const char* path);
// The file's data on stable storage and, when path is given (the name the
// handle was opened or created by), that name's directory entry. Nothing to
// do for anything but a regular file.
[[nodiscard]] HostStatus host_commit(int handle, const char* path);
// The exclusive lock on the whole file, for as long as the handle is open,
// against every other open of the file (another process, another name or
// link of it, another open in this process); never waits:
// DOSERR_LOCK_VIOLATION when it is held elsewhere.
[[nodiscard]] HostStatus host_lock(int handle);
[[nodiscard]] HostStatus host_truncate(int handle, int64_t length);  // the position stays
[[nodiscard]] HostStatus host_info(int handle, HostFileInfo* info);
[[nodiscard]] HostStatus host_set_mtime(int handle, int64_t seconds);

// The host's file operations as one table, in the order of the calls above.
// The platform's shared code makes each of them through plat_host, one
// indirect call: at the bottom of that stack lies the host's own table,
// host_table (its host_* functions, filled in its own files); a test build
// stacks layers on it (host_stack_push), each making its calls through the
// table it was pushed on. A layer keeps the contract of each operation.
struct HostOps {
    HostStatus (*open)(const char* path, int mode, int* handle);
    HostStatus (*create)(const char* path, int* handle);
    HostStatus (*create_new)(const char* path, int* handle);
    HostStatus (*create_temp)(const char* path, int* handle, int* name_kept);
    HostStatus (*remove)(const char* path);  // host_delete
    HostStatus (*rename)(const char* from, const char* to);
    HostStatus (*path_info)(const char* path, HostFileInfo* info);
    HostStatus (*pread)(int handle, void* buf, size_t count, int64_t offset, size_t* got);
    HostStatus (*read)(int handle, void* buf, size_t count, size_t* got);
    HostStatus (*write)(int handle, const void* buf, size_t count, size_t* put);
    HostStatus (*seek)(int handle, int64_t offset, int origin, int64_t* pos);
    HostStatus (*pwrite)(int handle, const void* buf, size_t count, int64_t offset, size_t* put);
    HostStatus (*start_writeback)(int handle, int64_t offset, int64_t length);
    HostStatus (*close)(int handle);
    HostStatus (*drop_cache)(const char* path);
    HostStatus (*commit)(int handle, const char* path);
    HostStatus (*lock)(int handle);
    HostStatus (*truncate)(int handle, int64_t length);
    HostStatus (*info)(int handle, HostFileInfo* info);
    HostStatus (*set_mtime)(int handle, int64_t seconds);
    HostStatus (*free_space)(const char* dir, uint64_t* bytes);
    HostStatus (*create_unnamed)(const char* path, int* handle);
    HostStatus (*link_new)(int handle, const char* path);
    HostStatus (*rename_new)(const char* from, const char* to);
    // A worker thread may be started: HOST_FAILED when the host has none to
    // give (the thread itself is started by the platform, see threads.cpp).
    HostStatus (*thread)();
};
extern const HostOps host_table;  // the host's own operations
extern const HostOps* plat_host;  // the top of the stack, host_table when nothing is stacked
// Puts layer on top of the stack and gives the table it lies on, which the
// layer calls. Only before the program's first host call (at static
// initialisation or at start), while one thread runs.
const HostOps* host_stack_push(const HostOps* layer);

// Local time. False when the time or the fields cannot be converted.
// host_make_time normalises fields out of range (month 12 is January of the
// next year) and writes the normalised fields back.
bool host_local_time(int64_t seconds, std::tm* local);
bool host_make_time(std::tm* local, int64_t* seconds);

// The host's error number for a failure the platform finds itself: one that
// stands for a DOS error code (an injected fault), or for a cause.
int host_error_for(int dos_error);
enum HostCause : int {
    CAUSE_TOO_LARGE,     // a value does not fit (a length of 2 GB and more in 32 bits)
    CAUSE_INVALID,       // an argument out of range
    CAUSE_NOT_SEEKABLE,  // a pipe or device: no offsets, no length
    CAUSE_NO_DRIVE,      // a drive letter that names no drive
    CAUSE_NOT_FOUND,     // a directory that is not there (above a drive's root)
    CAUSE_NO_CP932,      // a name or text without a code page 932 form
    CAUSE_NO_ROOM,       // a result longer than the room given for it
    CAUSE_NO_THREAD,     // the host has no thread to give
};
int host_error_of(HostCause cause);
// The host's description of one of its error numbers, in code page 932
// (what dos_perror shows after the text and ": ").
std::string host_error_text(int host_errno);

// Interruption. host_break_catch(true) sends every interruption (SIGINT,
// SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break, a closed console) to
// plat_break_raised with its DOS_BREAK_* kind, and makes blocking calls of
// the main thread end with HOST_INTERRUPTED; false gives them their default
// action again. host_break_end ends the program as that interruption would
// have. host_hold_breaks(true) keeps interruptions from the calling thread
// (so they reach the main thread), false puts back what the thread had
// before; the threads a thread starts while it holds them hold them too.
[[nodiscard]] HostStatus host_break_catch(bool catching);
[[noreturn]] void host_break_end(int how);
[[nodiscard]] HostStatus host_hold_breaks(bool hold);

// Shared side, called by the host: an interruption of that kind arrived.
// Safe in a signal handler.
void plat_break_raised(int how);
// The kind of the interruption not yet handled, 0 when none (a host that
// must wake the main thread itself keeps at it until it is taken).
int plat_break_pending();
// True on the main thread when an interruption that comes now would run
// the handler at once: one is set, it is not running, nothing holds it. A
// blocking wait of the main thread ends for an interruption only then.
bool plat_break_takeable();
// True on the main thread while the handler runs (the program's clean-up):
// a console that takes nothing is then waited for only a moment.
bool plat_break_handling();

// Worker threads. host_thread_begin is called first by every thread the
// platform starts (its interruptions are held by then): the host may note
// it, so that host_cancel_waits(true) can end its blocking waits. While
// cancel is on, a worker's blocking read or write of a pipe or device, and
// any it starts, ends with HOST_FAILED (DOSERR_OTHER), so that a thread the
// program stops is never held there; off again once they are stopped.
void host_thread_begin();
void host_thread_end();
[[nodiscard]] HostStatus host_cancel_waits(bool cancel);

// Host text: paths, arguments, environment values and directories as the
// platform's shared code holds them. On Linux the host's own bytes (UTF-8
// when the charset in force says so, else passed as they are); on Windows
// always UTF-8, turned into the UTF-16 of its calls at each call. In host
// paths "/" separates on both.
bool host_text_utf8();
// The charset when QUILVEX_CHARSET names none: UTF-8 (true) when the locale
// names it (Linux), when the console's output code page is 65001 (Windows).
bool host_default_utf8();
// UTF-8 to code page 932 and back with the host's converter. Strict (lenient
// false) gives false at a character without a counterpart; lenient copies
// such a byte unchanged and goes on.
bool host_utf8_to_cp932(const char* in, size_t len, std::string* out, bool lenient);
bool host_cp932_to_utf8(const char* in, size_t len, std::string* out, bool lenient);

// The program's arguments (its name first) and environment, host text.
std::vector<std::string> host_arguments(int argc, char** argv);
bool host_getenv(const char* name, std::string* value);  // false when not set; an empty value is set
std::vector<std::string> host_environment();             // "NAME=value", every variable

// Directories, host text.
bool host_working_dir(std::string* dir);
// The canonical form of an existing directory (absolute; links resolved on
// Linux, short names on Windows); false for anything else.
bool host_canonical_dir(const char* dir, std::string* canonical);
// The drives the host has of itself, before any QUILVEX_DRIVE_<L>: root[i]
// the host directory of drive i (0 = A; empty: none), *current the current
// drive. Linux: C is "/"; Windows: each drive letter of the system is itself.
void host_drives(std::string* root, int count, int* current);
// The host directory from which the current directory of host drive idx (one
// host_drives gave) is taken: Linux the working directory; Windows the
// process's current directory on that drive.
bool host_drive_dir(int idx, std::string* dir);
// True when path is root or lies below it, with *below the rest after the
// root and its separator ("" for root itself). Names compare as the host's
// file systems compare them (Windows: without case).
bool host_path_under(const std::string& path, const std::string& root, std::string* below);
// Bytes the user may still write on the file system that holds the directory.
[[nodiscard]] HostStatus host_free_space(const char* dir, uint64_t* bytes);  // in host_table too

// The console: standard output (stream 1) and standard error (stream 2).
// host_console_setup makes both pass bytes unchanged and tells whether
// standard output is a terminal (then unbuffered).
void host_console_setup(bool* stdout_terminal);
// True when the stream is a console that takes characters rather than bytes
// (Windows' console: the text goes through host_console_text).
bool host_console_takes_text(int stream);
[[nodiscard]] HostStatus host_console_bytes(int stream, const char* bytes, size_t len);
// Text to such a console: code page 932 (cp932 true) or host text. Console
// writes leave the error state as it was (dos_perror writes the last error).
[[nodiscard]] HostStatus host_console_text(int stream, const char* text, size_t len, bool cp932);
// The line end of converted (UTF-8) console text: LF on Linux, CR LF on Windows.
const char* host_utf8_line_end();
// The program's end, after its last text (called once, at exit). Windows: a
// program started from Explorer, whose console window would close with it,
// says that a key ends it and waits for one. Nothing anywhere else.
void host_console_end();

// For tests: a DOS handle for a handle the caller got from the host itself
// (a descriptor on Linux, a HANDLE on Windows), which the platform then owns;
// -1 when none is free. host_native gives a handle's host handle back.
int host_adopt(intptr_t native);
intptr_t host_native(int handle);
