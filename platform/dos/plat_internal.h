// Internals shared by the platform's service files: the settings read at
// start, the host charset, the drive table and the error state. Nothing
// outside platform/ and its tests includes this header.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/host/host.h"

enum { PLAT_DRIVES = 26 };  // A to Z

// Every QUILVEX_* setting, validated; read once by plat_startup.
struct PlatSettings {
    std::string drive_root[PLAT_DRIVES];  // canonical host directory; empty = not mapped
    bool drive_own[PLAT_DRIVES] = {};     // the host's own drive (no QUILVEX_DRIVE_<L>)
    int default_drive = 2;                // 0 = A; C by default
    bool free_set[PLAT_DRIVES] = {};      // QUILVEX_FREE_<L> given
    uint64_t free_bytes[PLAT_DRIVES] = {};
    bool utf8 = false;                    // host charset UTF-8 (else CP932 bytes pass)
    uint32_t convmem_kb = 512;            // far heap capacity
    uint32_t ems_kb = 8192;               // expanded memory, 0 = no driver
    uint32_t xms_kb = 16384;              // extended memory, 0 = no driver
    uint8_t page_k = 2;                   // the memory manager's page size in KB
    bool page_k_set = false;              // QUILVEX_PAGE_K given: the run keeps to it
};

// settings.cpp: reads the environment into *out; false with a one-line
// message (naming the variable) in *error on the first bad value.
bool settings_read(PlatSettings* out, std::string* error);
extern PlatSettings plat_settings;  // the settings in force

// charset.cpp
// The charset of the console (and on Linux of every host text): UTF-8 or
// CP932 (charset_utf8: platform/host/host.h).
void charset_set_utf8(bool utf8);
// Host text to code page 932 and back; identity where the host's text is
// not UTF-8 (a CP932 Linux host). False when a character has no
// counterpart, or one that the two hosts' converters map differently.
bool host_to_cp932(const std::string& host, std::string* cp932);
bool cp932_to_host(const std::string& cp932, std::string* host);
// Console form: bytes that do not convert pass unchanged.
std::string cp932_to_host_lenient(const char* text, size_t len);

// drives.cpp: builds the table from the settings and the host working
// directory; host_path maps a DOS path to the host (false, error set, when
// it is not a valid path).
void drives_setup(const PlatSettings& s);
bool host_path(const char* dos_path, std::string* host);
int drive_index(int drive);          // 0 = current, 1 = A -> 0..25, or -1 when not mapped
std::string drive_host_dir(int idx); // host directory of the drive's current directory

// The error state of the last failed call: platform/host/host.h.
bool utf8_to_cp932(const char* utf8, std::string* cp932);  // charset.cpp: source literals; lenient
void console_setup();  // console.cpp: buffering of standard output, flush at exit

// threads.cpp: starts a worker thread running body into *thread, with
// interruptions held from it (host_thread_begin first). False, nothing
// started and the error state set, when the host has no thread to give (or
// the fault layer fails the start); the caller then goes on without it.
// What body throws ends that thread alone: body reports its own failures.
bool plat_thread_start(std::thread* thread, std::function<void()> body);

// threads.cpp: what the platform's own C++ throws (std::bad_alloc from a
// string, vector or deque it grows; std::system_error) becomes a DOS error
// at the plain interface: 8, not enough memory, or 31, set as the error
// state of the thread that called. plat_guarded runs body and gives false
// when it threw so, the error state set; body must leave what it changes
// sound at every point where it can throw.
void plat_fail_thrown(const std::exception& e);
template <typename Body>
bool plat_guarded(Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        plat_fail_thrown(e);
        return false;
    }
}
