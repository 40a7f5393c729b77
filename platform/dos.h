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
    DOSERR_INVALID_DRIVE = 15,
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
int32_t dos_filelength(int handle);              // length or -1
int dos_get_ftime(int handle, DosStamp* stamp);  // 0 or -1
int dos_set_ftime(int handle, const DosStamp* stamp);  // 0 or -1
int dos_exists(const char* path);                // 1 when a file or directory of that name exists
// 1 when both paths name the same existing host file (device and inode), else 0.
int dos_same_file(const char* a, const char* b);
int dos_last_error();                            // DOS error code of the last failed call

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
