// DOS path routines: absolute form, splitting into the fields of a
// PathRecord and merging them back. Shift-JIS double-byte characters are
// units: their second byte is never taken for a separator.
#pragma once
#include <cstddef>

// 1 when s (of len bytes) ends with a single-byte "\" or "/".
int ends_with_separator(const char* s, size_t len);

// Absolute, normalised form of path into buffer (at most limit bytes with its
// NUL); the buffer, or null when the path is not valid.
char* make_full_path(char* buffer, const char* path, size_t limit);
// Splits an absolute path into the PathRecord fields (sizes of the fields in
// cmdline.h); a longer part is cut to its field. 0, or the SPLIT_CUT_* bits
// of the parts that were cut.
enum : int { SPLIT_CUT_DRIVE = 1, SPLIT_CUT_DIR = 2, SPLIT_CUT_NAME = 4, SPLIT_CUT_EXT = 8 };
int split_path(const char* path, char* drive, char* dir, char* name, char* ext);
// Joins the fields into path (PATH_FIELD bytes). 0, or -1 when the result
// would be longer than 79 characters (path is then left as it was).
int merge_path(char* path, const char* drive, const char* dir, const char* name, const char* ext);
