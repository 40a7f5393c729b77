// The output's time stamp: filled from -D, -T, -R and -C while the command
// line is read, applied to the output just before it is closed.
#pragma once
#include "platform/dos.h"
#include "platform/textstream.h"

// The decimal number at the start of text (white space, sign, digits), low 16 bits.
int16_t stamp_number(const char* text);
// -Dyyyy/mm/dd into the date word, -Thh:mm:ss into the time word.
void stamp_set_date(const char* arg, DosStamp* stamp);
void stamp_set_time(const char* arg, DosStamp* stamp);
// -Rfile: the file's stamp into stamp; 0, or -1 when it cannot be opened.
int stamp_read_file(const char* path, DosStamp* stamp);
// When a stamp option was given: changes the stamp of the output, whose
// bytes are all written (nothing may be written or cut after it).
void apply_output_stamp(int handle);
