// Console routines of the run driver, used by every phase.
#pragma once
#include <cstdint>

// Every console text is formatted into message_buffer first, through
// msg_format, which grows the buffer to the text: a message that quotes an
// argument or a path of any length is shown whole and never overruns it.
extern char* message_buffer;
extern int16_t banner_shown;   // 1 once the start-up banner has been shown

const char* banner_text();               // the start-up banner, code page 932
char* msg_format(const char* fmt, ...);  // formats into message_buffer, returns it
void show_message(const char* text);     // unless -S
void show_usage(const char* message);
// show_usage with the message (source text, one %s) formatted with arg; the
// exit status of such an error, 1.
int usage_error(const char* message_utf8, const char* arg);    // banner if not shown yet, "◆%s◆" line if given, usage text
// show_usage with the message format (code page 932, not message_buffer) whose
// %s is an argument that has no code page 932 form: the argument's bytes go
// out as the host gave them, never read as code page 932.
void show_usage_host_arg(const char* format, const char* host_arg);
void show_help();                        // banner, usage text and the options it lacks; whatever -S says
void show_version();                     // the banner's first line
int16_t show_vm_error(int16_t code, const char* text);  // the manager's handler: shows the text, returns 0
// While vm_room_recoverable is 1, the manager's error 0 (no room for a page
// or a block) is the caller's to answer: the handler shows nothing, sets
// vm_no_room and lets the manager go on, so that the allocation returns 0.
// Every other error, and error 0 while it is 0, ends the program as before.
extern int16_t vm_room_recoverable;
extern int16_t vm_no_room;
// What the handler would have shown for the error 0 it held back: the
// manager's text, and on standard error why the index has no more room.
void show_no_room();
