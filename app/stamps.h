// The output's time stamp: filled from -D, -T, -R and -C while the command
// line is read, applied to the output just before it is closed.
#pragma once
#include "platform/dos/dos.h"
#include "platform/streams/textstream.h"

// -Dyyyy/mm/dd into the date word, -Thh:mm:ss into the time word. 0, or -1
// with the stamp unchanged when the argument is not exactly of that form with
// digits in every field, or names no real date from 1980/01/01 to 2107/12/31
// (no time from 00:00:00 to 23:59:59): a stamp is never other than typed.
int stamp_set_date(const char* arg, DosStamp* stamp);
int stamp_set_time(const char* arg, DosStamp* stamp);
// -Rfile: the file's stamp into stamp; 0, or -1 when it cannot be opened.
int stamp_read_file(const char* path, DosStamp* stamp);
// When a stamp option was given: changes the stamp of the output, whose
// bytes are all written (nothing may be written or cut after it).
void apply_output_stamp(int handle);
