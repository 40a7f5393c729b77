// The host file calls as the platform's shared code makes them (the DOS
// services and the text streams): on the main thread the break handler gets
// its chance first; the call is counted and may be failed by the fault
// layer; a blocking call that an interruption ended is made again once the
// handler has run. The results are host.h's, never HOST_INTERRUPTED.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/host/host.h"

[[nodiscard]] HostStatus io_open(const char* path, int mode, int* handle);
[[nodiscard]] HostStatus io_create(const char* path, int* handle);
[[nodiscard]] HostStatus io_create_new(const char* path, int* handle);
[[nodiscard]] HostStatus io_create_temp(const char* path, int* handle, int* name_kept);
[[nodiscard]] HostStatus io_create_unnamed(const char* path, int* handle);  // a create
[[nodiscard]] HostStatus io_link_new(int handle, const char* path);  // counted as a rename
[[nodiscard]] HostStatus io_delete(const char* path);
[[nodiscard]] HostStatus io_rename(const char* from, const char* to);
[[nodiscard]] HostStatus io_rename_new(const char* from, const char* to);  // counted as a rename
[[nodiscard]] HostStatus io_pread(int handle, void* buf, size_t count, int64_t offset, size_t* got);
[[nodiscard]] HostStatus io_read(int handle, void* buf, size_t count, size_t* got);
// All count bytes; on HOST_FAILED *put says how many went out first.
[[nodiscard]] HostStatus io_write(int handle, const void* buf, size_t count, size_t* put);
// All count bytes at the offset; on HOST_FAILED *put says how many went out first.
[[nodiscard]] HostStatus io_pwrite(int handle, const void* buf, size_t count, int64_t offset, size_t* put);
[[nodiscard]] HostStatus io_seek(int handle, int64_t offset, int origin, int64_t* pos);
[[nodiscard]] HostStatus io_close(int handle);
[[nodiscard]] HostStatus io_commit(int handle, const char* path);
// A file's cached contents let go (host_drop_cache): counted as an open.
[[nodiscard]] HostStatus io_drop_cache(const char* path);
// A commit's start, made ahead of it while the file is written: counted as a commit.
[[nodiscard]] HostStatus io_start_writeback(int handle, int64_t offset, int64_t length);
[[nodiscard]] HostStatus io_lock(int handle);
[[nodiscard]] HostStatus io_truncate(int handle, int64_t length);
