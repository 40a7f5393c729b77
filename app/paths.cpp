// DOS path routines. A path is walked one character at a time from the left,
// so the second byte of a Shift-JIS character (which may be 0x5C, "\") is
// never mistaken for a separator. An absolute path has "\" for a separator.
#include "app/paths.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "app/cmdline.h"
#include "platform/dos/dos.h"

namespace {

constexpr size_t CWD_MAX = 256;  // a drive's current directory as the system reports it

int is_separator(char c) { return c == '\\' || c == '/'; }
int is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the character at s: 2 for a double-byte character, else 1.
size_t char_length(const char* s) { return (is_sjis_lead(static_cast<unsigned char>(s[0])) && s[1]) ? 2 : 1; }

// Offset of the last single-byte separator in s[0, len), or -1.
long last_separator(const char* s, size_t len) {
    long last = -1;
    for (size_t i = 0; i < len; i += char_length(s + i))
        if (is_separator(s[i])) last = static_cast<long>(i);
    return last;
}

// Copies at most field - 1 bytes of [s, s + len) into out, never cutting a
// double-byte character. 1 when something was cut.
int copy_field(char* out, size_t field, const char* s, size_t len) {
    size_t n = 0;
    while (n < len) {
        size_t c = char_length(s + n);
        if (n + c > field - 1) break;
        n += c;
    }
    std::memcpy(out, s, n);
    out[n] = '\0';
    return n < len;
}

}  // namespace

int is_sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

int ends_with_separator(const char* s, size_t len) {
    long last = last_separator(s, len);
    return last >= 0 && static_cast<size_t>(last) == len - 1;
}

char* make_full_path(char* buffer, const char* path, size_t limit) {
    char letter;
    if (is_ascii_letter(path[0]) && path[1] == ':') {
        letter = path[0];
        path += 2;
    } else {
        letter = static_cast<char>('A' + dos_get_drive());
    }
    char cwd[CWD_MAX] = "";
    if (!is_separator(path[0])) {
        letter = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
        int drive = letter - 'A' + 1;
        if (dos_get_cwd(drive, cwd, sizeof cwd) != 0) return nullptr;
    }
    // Working copy: the drive, its current directory, a separator and the rest.
    size_t room = 4 + std::strlen(cwd) + std::strlen(path) + 1;
    char* out = static_cast<char*>(std::malloc(room));
    if (!out) return nullptr;
    size_t len = 0;
    out[len++] = letter;
    out[len++] = ':';
    if (!is_separator(path[0])) {
        out[len++] = '\\';
        std::memcpy(out + len, cwd, std::strlen(cwd));
        len += std::strlen(cwd);
        if (!ends_with_separator(out, len)) out[len++] = '\\';
    }
    // Here out ends with a separator or is "X:" with the rest beginning with one.
    // Separators are written as DOS shows them: each "\" or "/", or a run of
    // them, as one "\", so that a name typed with "/" gives the same path,
    // and the paths derived from it one separator, as any other.
    bool after_separator = len > 2;
    const char* p = path;
    while (*p) {
        if (is_separator(*p)) {
            if (!after_separator) out[len++] = '\\';
            after_separator = true;
            ++p;
            continue;
        }
        after_separator = false;
        const char* start = p;
        while (*p && !is_separator(*p)) p += char_length(p);
        size_t n = static_cast<size_t>(p - start);
        if (n == 1 && start[0] == '.') {
            after_separator = true;  // "x\.\y" is "x\y"
        } else if (n == 2 && start[0] == '.' && start[1] == '.') {
            // Drop the component before: out ends "\prev\"; cut back to "\".
            long sep = last_separator(out, len - 1);
            if (sep < 2) {  // only the root is left
                std::free(out);
                return nullptr;
            }
            len = static_cast<size_t>(sep) + 1;
            after_separator = true;
        } else {
            std::memcpy(out + len, start, n);
            len += n;
        }
        assert(len < room);
    }
    // A trailing separator goes, but the root of a drive keeps its own.
    if (len > 3 && ends_with_separator(out, len)) --len;
    if (len == 2) out[len++] = '\\';
    out[len] = '\0';
    if (len + 1 > limit) {
        std::free(out);
        return nullptr;
    }
    std::memcpy(buffer, out, len + 1);
    std::free(out);
    return buffer;
}

int split_path(const char* path, char* drive, char* dir, char* name, char* ext) {
    int cut = 0;
    size_t len = std::strlen(path);
    size_t at = 0;
    if (is_ascii_letter(path[0]) && path[1] == ':') {
        cut |= SPLIT_CUT_DRIVE * copy_field(drive, DRIVE_FIELD, path, 2);
        at = 2;
    } else {
        drive[0] = '\0';
    }
    long sep = last_separator(path, len);
    size_t base = at;
    if (sep >= static_cast<long>(at)) {
        cut |= SPLIT_CUT_DIR * copy_field(dir, DIR_FIELD, path + at, static_cast<size_t>(sep) + 1 - at);
        base = static_cast<size_t>(sep) + 1;
    } else {
        dir[0] = '\0';
    }
    // "." never occurs as a second byte, so the last one is found byte by byte.
    const char* dot = std::strrchr(path + base, '.');
    size_t name_len = dot ? static_cast<size_t>(dot - (path + base)) : len - base;
    cut |= SPLIT_CUT_NAME * copy_field(name, NAME_FIELD, path + base, name_len);
    if (dot) cut |= SPLIT_CUT_EXT * copy_field(ext, EXT_FIELD, dot, std::strlen(dot));
    else ext[0] = '\0';
    return cut;
}

int merge_path(char* path, const char* drive, const char* dir, const char* name, const char* ext) {
    char merged[PATH_FIELD];
    size_t len = 0;
    int fits = 1;
    auto put = [&](const char* s, size_t n) {
        if (!fits || len + n >= PATH_FIELD) {
            fits = 0;
            return;
        }
        std::memcpy(merged + len, s, n);
        len += n;
    };
    if (drive[0]) {
        put(drive, 1);
        put(":", 1);
    }
    size_t dir_len = std::strlen(dir);
    put(dir, dir_len);
    if (dir_len && !ends_with_separator(dir, dir_len)) put("\\", 1);
    put(name, std::strlen(name));
    if (ext[0] && ext[0] != '.') put(".", 1);
    put(ext, std::strlen(ext));
    if (!fits) return -1;
    merged[len] = '\0';
    std::memcpy(path, merged, len + 1);
    return 0;
}
