// DOS text streams over host files, with large buffers.
// Reading drops every CR, keeps LF as the line end and ends the file at the
// first Ctrl-Z; writing turns each LF into CR LF. Positions and seeks are
// physical byte offsets in the file. A binary stream ("rb", "wb") translates nothing.
#pragma once
#include <cstdint>

struct TextStream;

// mode: "r" text read, "w" text write (create or truncate), "rb", "wb" binary.
// A "c" after "w" ("wc", "wbc") says the caller will commit the file once the
// stream is done: what the stream writes is then sent on towards stable
// storage as it goes (never waited for), so that the commit has little left
// to do; a failure of that shows as a failed write. Only a hint to the host:
// the commit is still the caller's to make.
TextStream* ts_open(const char* path, const char* mode);
int ts_close(TextStream* s);                  // flushes; 0, or -1 when a write or the close failed
// A stream over a handle that stays the caller's, from offset 0 of the file
// (mode as ts_open; "w" does not truncate: the caller does, with
// dos_truncate). ts_detach flushes and frees the stream and leaves the handle
// open: 0, or -1 when a write failed.
// A read stream over a pipe or device (attached, or opened by a name such as
// /dev/stdin) reads it in order, offset 0 being its first byte read: lines,
// positions and the byte-for-byte copy are as for a file, seeks go anywhere
// in the buffer and forward beyond it, and a seek back to bytes the stream no
// longer holds, or to the end, fails with DOSERR_SEEK.
TextStream* ts_attach(int handle, const char* mode);
int ts_detach(TextStream* s);
int ts_flush(TextStream* s);                  // 0 or -1
// fgets: reads up to and including the next LF, at most n - 1 bytes, then a
// NUL. Null at the end of the file (or on a read error) with nothing read.
char* ts_gets(char* buf, int n, TextStream* s);
// ts_gets giving the length of what it read (before the NUL), or -1 for null.
int32_t ts_getline(char* buf, int n, TextStream* s);
// The next line read without a copy, when it lies whole in the stream's
// buffer with at most one CR, just before its LF: *line points at it there,
// valid until the next call on the stream, and the length is ts_getline's
// (the bytes before the CR or LF, and 1 for the LF). The byte at
// *line + length - 1 is the CR or the LF. -1, with nothing read, for any
// other line: ts_getline reads it then.
int32_t ts_peekline(const char** line, int n, TextStream* s);
// A set of bytes that ts_skip_lines stops at, made once from the bytes of a
// string and kept for the program's run; nullptr when its room cannot be
// had, and then ts_skip_lines passes no line (the lines are read instead).
struct TsStopSet;
const TsStopSet* ts_stop_set(const char* bytes);
// Passes over the lines ahead, without a copy, while each is one that
// ts_peekline would show (whole in the buffer, at most n - 1 bytes read) and
// the first byte it reads is none of the set's. Stops before any other line,
// wherever the buffer ends, and at the end of the text. Returns the number
// of lines passed; ts_tell then stands after the last of them.
int32_t ts_skip_lines(TextStream* s, int n, const TsStopSet* stops);
// Copies whole lines from the read stream to the write stream, from where the
// read stream stands, with the result of reading them with ts_gets(buf, n)
// and writing each with ts_puts: the pieces of a long line are all copied,
// the text's last line, when no line end closes it before the end of the file
// or a Ctrl-Z, is copied with a line end added after its last piece, and the
// copy stops after the piece whose end reaches `end` (0: runs to the end of
// the text). The read stream then stands after what was copied.
// 0, or -1 when a read or a write failed.
int ts_copy_lines(TextStream* in, int32_t end, int n, TextStream* out);
// Queues a copy of lines from the read stream to the write stream, the one
// that ts_seek(in, start, DOS_SEEK_SET) and then ts_copy_lines(in, end, n,
// out) would make. Queued copies are made in the order queued, by a thread of
// their own while the caller goes on; until they are waited for, any other
// call on either stream waits for them first. 0, or -1 when the copy cannot
// be queued (then nothing is done).
int ts_queue_copy(TextStream* in, int32_t start, int32_t end, int n, TextStream* out);
// Waits until every copy queued to out is made: 0, or -1 when one failed
// (ts_error then tells which stream).
int ts_wait_copies(TextStream* out);
// Stops the copying thread where the program is about to end in the middle
// of a run: copies not yet begun are not made, and the streams they were
// queued for must not be used again. A byte-for-byte copy being made
// (ts_tee) stops after its current block. Writes sent on ahead of a commit
// and not yet begun are dropped.
void ts_abort_copies();
int ts_puts(const char* str, TextStream* s);  // 0 or -1
int32_t ts_write(const void* buf, uint32_t count, TextStream* s);  // count, or -1
int32_t ts_tell(TextStream* s);               // physical offset of the next byte read or written
int ts_seek(TextStream* s, int32_t offset, int origin);  // 0 or -1; DOS_SEEK_* origins
int ts_error(TextStream* s);                  // nonzero once a read or write has failed
int ts_handle(TextStream* s);                 // the DOS handle under the stream (for time stamps)

// For a read stream whose text has been read to its end (its first Ctrl-Z,
// or the end of the file): the number of bytes of the file after that Ctrl-Z
// when any of them is not a Ctrl-Z, else 0 (no Ctrl-Z, or nothing but Ctrl-Z
// bytes after it, as DOS pads a file); -1 when a read failed (ts_error then
// tells). The stream stays where it stands.
int32_t ts_bytes_after_text(TextStream* s);

// Byte-for-byte copy of a read stream: from now on, every byte the stream
// consumes (CRs included) is written unchanged to the binary write stream
// copy (of a disk file into a disk file, by a thread of its own, beside the
// reads; the copy stream is then not to be used until the tee ends).
// ts_tee_finish copies the rest of the file, whatever follows a Ctrl-Z
// included, and ends the tee; it returns 0, or -1 if a write failed.
void ts_tee(TextStream* in, TextStream* copy);
int ts_tee_finish(TextStream* in);
