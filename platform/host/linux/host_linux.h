// Linux host internals shared by its files: the wait before a blocking read
// or write of a pipe or device, which an interruption (on the main thread)
// or a cancel (on a worker thread) ends, and what the files tell it about
// their descriptors.
#pragma once
#include "platform/host/host.h"
#include <sys/types.h>

// Waits until fd can be read (for_write false) or written without blocking.
// A regular file never waits. HOST_OK when it can; HOST_INTERRUPTED when an
// interruption came that the main thread's handler can take now (also one
// that came before the wait began); HOST_FAILED (the error state set) when
// the waits of worker threads are cancelled, or timeout_ms (-1: none)
// passed first.
[[nodiscard]] HostStatus linux_wait(int fd, bool for_write, int timeout_ms);
// Whether linux_wait waits for fd (anything but a regular file).
bool linux_waits(int fd);
// How many bytes a write to fd takes at once without blocking, once
// linux_wait has said it can be written: for a pipe or FIFO what its free
// pages hold (one may be shared with bytes already there), at least
// PIPE_BUF; a device has no such count (SIZE_MAX).
size_t linux_write_room(int fd);
// A write of a device (linux_write_room SIZE_MAX), which may block after its
// wait said it could be written: the thread is woken every few hundredths
// of a second meanwhile, so that the write ends (with the bytes taken so
// far, or -1 and EINTR) and its caller waits again, where an interruption
// that landed between the wait and the write is answered. As ::write.
ssize_t linux_device_write(int fd, const void* bytes, size_t count);
// What open, create and close know of a descriptor: whether it is a regular
// file (never waited for), or nothing (looked at when next waited for).
void linux_fd_opened(int fd, bool regular);
void linux_fd_closed(int fd);
