// The console: code page 932 text to standard output and standard error.
// With a CP932 host charset each LF goes out as CR LF (the DOS console);
// with UTF-8 the text is converted and LF stays LF.
#pragma once
#include <cstddef>

void con_out(const char* text);   // standard output
void con_err(const char* text);   // standard error
// Standard output, the host's own bytes as they are (an argument that has no
// code page 932 form, quoted as it was typed); on a CP932 host as con_out.
void con_out_host(const char* text);
void con_flush();                 // flush standard output and standard error

// The code page 932 form of a UTF-8 text written in the source. The result
// stays valid for the life of the program; the same text gives the same pointer.
const char* sjis(const char* utf8);
