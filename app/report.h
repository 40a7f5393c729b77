// The report of a run (-L): what the log held and what the sorted log keeps,
// shown on the console or written into a file once the run is complete.
#pragma once
#include <cstdint>

#include "app/cmdline.h"

// Lists shown in part: their first entries, then how many more.
constexpr int REPORT_LIST_SHOWN = 20;

extern int16_t opt_report;               // -L
extern char report_path[PATH_FIELD];     // -L with a name: its absolute path; empty: the console

// Lines that look like a message header and fail its test (three to five
// digits, "/", three to five digits), as the scan meets them.
extern uint32_t near_miss_count;
extern uint32_t near_miss_lines[REPORT_LIST_SHOWN];  // line numbers of the first ones, from 1
extern uint16_t near_miss_parts[REPORT_LIST_SHOWN];  // the joined log each stands in (-J), from 0

// 1 when the line begins with three to five digits, "/" and three to five
// digits; the caller has found that it is no message header.
int looks_like_header(const char* line);
void note_near_miss(uint16_t part, uint32_t line_number);

// Before the scan: the report file opened for writing (created when it does
// not exist, not cut yet) and told apart from every file of the run. 0, or 1
// after the usage text with its message (the driver then undoes the run).
int open_report();
// After a complete run: the report, on the console (whatever -S says) or into
// its file, which is cut and written then. 0, or 1 after the usage text when
// the file could not be written (it is then removed).
int write_report();
// A way out of an unfinished run: a report file this run made or cut goes,
// one it only opened is left as it was.
void report_abandon();
