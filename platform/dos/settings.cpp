// The QUILVEX_* settings: read from the host environment once, at start, and
// validated before anything else happens. A bad value gives one line naming
// the variable; the caller ends the program with status 1.
#include <climits>
#include <cstring>
#include <string>

#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"
#include "platform/dos/settings.h"

PlatSettings plat_settings;

namespace {

constexpr uint32_t CONVMEM_MAX_KB = 4194303;  // the heap counts bytes in 32 bits
// The least heap a run can sort in: the two page buffers it holds at once
// (an entry linked to the one before it on another page; a block of the sort
// and the entry it reads) and the page records of the smallest index (one
// entry page and the sort's few blocks). Below it even a log of one message
// ends with the manager's error 0.
constexpr uint32_t RUN_PAGES_HELD = 2;
uint32_t convmem_min_kb(uint32_t page_k) { return RUN_PAGES_HELD * page_k + 1; }  // records take less than 1 KB
constexpr uint32_t EMS_PAGE_KB = 16;          // an EMS logical page
constexpr uint32_t EMS_MAX_KB = 65535 * 16;   // page counts travel in 16-bit registers
constexpr uint32_t XMS_MAX_KB = 65535;        // XMS reports KB in a 16-bit register
constexpr uint32_t PAGE_K_MAX = 16;           // the manager's pages: 1, 2, 4, 8 or 16 KB

// Decimal digits only, no sign or blanks, at most max.
bool parse_count(const char* text, uint64_t max, uint64_t* value) {
    if (!*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        unsigned d = unsigned(*p - '0');
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

std::string bad(const std::string& name, const char* value, const char* expected) {
    std::string line = name + ": bad value";
    bool printable = true;
    for (const char* p = value; *p; ++p)
        if ((unsigned char)*p < 0x20 || (unsigned char)*p >= 0x7F) printable = false;
    if (printable) line += std::string(" \"") + value + "\"";
    return line + " (" + expected + ")";
}

// The setting's value from the host environment; false when it is not set.
bool setting(const char* name, std::string* value) { return host_getenv(name, value); }

// The same letters, whatever their case.
bool same_letters(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool read_kb(const char* name, uint32_t min, uint32_t max, uint32_t multiple, uint32_t* kb,
             std::string* error, const char* expected) {
    std::string value;
    if (!setting(name, &value)) return true;
    const char* v = value.c_str();
    uint64_t n;
    if (!parse_count(v, max, &n) || n < min || n % multiple != 0) {
        *error = bad(name, v, expected);
        return false;
    }
    *kb = uint32_t(n);
    return true;
}

// QUILVEX_PAGE_K: a power of two from 1 to 16.
bool read_page_k(PlatSettings* s, std::string* error) {
    const char* v = std::getenv("QUILVEX_PAGE_K");
    if (!v) return true;
    uint64_t k;
    if (!parse_count(v, PAGE_K_MAX, &k) || k == 0 || (k & (k - 1)) != 0) {
        *error = bad("QUILVEX_PAGE_K", v, "KB, 1, 2, 4, 8 or 16, expected");
        return false;
    }
    s->page_k = uint8_t(k);
    s->page_k_set = true;
    return true;
}

// The names the two charsets go by, in any case: UTF-8, and code page 932
// with the names of its Shift-JIS family that tools and locales use for it.
const char* const UTF8_NAMES[] = {"UTF-8", "UTF8"};
const char* const CP932_NAMES[] = {"CP932", "MS932", "Windows-31J", "SJIS", "Shift_JIS", "Shift-JIS"};

template <size_t N>
bool named(const std::string& v, const char* const (&names)[N]) {
    for (const char* name : names)
        if (same_letters(v, name)) return true;
    return false;
}

// QUILVEX_CHARSET: empty is as unset (the locale decides).
bool read_charset(PlatSettings* s, std::string* error) {
    std::string v;
    s->utf8 = host_default_utf8();
    if (!setting("QUILVEX_CHARSET", &v) || v.empty()) return true;
    if (named(v, UTF8_NAMES)) s->utf8 = true;
    else if (named(v, CP932_NAMES)) s->utf8 = false;
    else {
        *error = bad("QUILVEX_CHARSET", v.c_str(),
                     "UTF-8 (UTF8) or CP932 (MS932, Windows-31J, SJIS, Shift_JIS, Shift-JIS) expected");
        return false;
    }
    return true;
}

// A host text has a code page 932 form in the charset utf8 names (the one
// being read, not yet the one in force, which is the host text's own on Linux).
bool has_cp932_form(bool utf8, const char* text) {
    bool in_force = charset_utf8();
    charset_set_utf8(utf8);
    std::string cp932;
    bool ok = host_to_cp932(text, &cp932);
    charset_set_utf8(in_force);
    return ok;
}

// QUILVEX_DRIVE_<L> and QUILVEX_FREE_<L>, L an upper-case letter A to Z.
bool read_drive_settings(PlatSettings* s, std::string* error) {
    static const char DRIVE[] = "QUILVEX_DRIVE_";
    static const char FREE[] = "QUILVEX_FREE_";
    for (const std::string& entry : host_environment()) {
        const char* e = entry.c_str();
        const char* eq = std::strchr(e, '=');
        if (!eq) continue;
        std::string name(e, size_t(eq - e));
        const char* value = eq + 1;
        bool drive = name.rfind(DRIVE, 0) == 0;
        bool free = name.rfind(FREE, 0) == 0;
        if (!drive && !free) continue;
        std::string letter = name.substr(drive ? sizeof DRIVE - 1 : sizeof FREE - 1);
        if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') {
            *error = name + ": not a drive setting (the name ends in one letter A to Z)";
            return false;
        }
        int idx = letter[0] - 'A';
        if (drive) {
            s->drive_own[idx] = false;
            if (!host_canonical_dir(value, &s->drive_root[idx])) {
                *error = bad(name, value, "an existing host directory expected");
                return false;
            }
            // Its name reaches the program in code page 932, as every directory's.
            if (!has_cp932_form(s->utf8, value)) {
                *error = bad(name, value, "a directory whose name has a code page 932 form expected");
                return false;
            }
        } else {
            if (!parse_count(value, UINT64_MAX, &s->free_bytes[idx])) {
                *error = bad(name, value, "a number of bytes expected");
                return false;
            }
            s->free_set[idx] = true;
        }
    }
    return true;
}

bool read_default_drive(PlatSettings* s, std::string* error) {
    std::string value;
    if (!setting("QUILVEX_DEFAULT_DRIVE", &value)) return true;
    const char* v = value.c_str();
    char c = v[0];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    bool letter = c >= 'A' && c <= 'Z' && (v[1] == '\0' || (v[1] == ':' && v[2] == '\0'));
    if (!letter || s->drive_root[c - 'A'].empty()) {
        *error = bad("QUILVEX_DEFAULT_DRIVE", v, "the letter of a mapped drive expected");
        return false;
    }
    s->default_drive = c - 'A';
    return true;
}

}  // namespace

bool settings_read(PlatSettings* out, std::string* error) {
    PlatSettings s;
    host_drives(s.drive_root, PLAT_DRIVES, &s.default_drive);
    for (int i = 0; i < PLAT_DRIVES; ++i) s.drive_own[i] = !s.drive_root[i].empty();
    // The heap must hold the pages a run keeps at once, at the page size in force.
    bool ok = read_charset(&s, error) && read_drive_settings(&s, error) &&
              read_default_drive(&s, error) && read_page_k(&s, error);
    const uint32_t convmem_min = convmem_min_kb(s.page_k);
    const std::string convmem_range =
        "KB from " + std::to_string(convmem_min) + " to " + std::to_string(CONVMEM_MAX_KB) + " expected";
    ok = ok && read_kb("QUILVEX_CONVMEM", convmem_min, CONVMEM_MAX_KB, 1, &s.convmem_kb, error,
                      convmem_range.c_str()) &&
              read_kb("QUILVEX_EMS", 0, EMS_MAX_KB, EMS_PAGE_KB, &s.ems_kb, error,
                      "KB, a multiple of 16 from 0 to 1048560, expected") &&
              read_kb("QUILVEX_XMS", 0, XMS_MAX_KB, 1, &s.xms_kb, error,
                      "KB from 0 to 65535 expected");
    if (ok) *out = s;
    else out->utf8 = s.utf8;  // the message goes out in this charset
    return ok;
}

uint8_t plat_page_k() { return plat_settings.page_k; }
int plat_page_k_set() { return plat_settings.page_k_set ? 1 : 0; }
