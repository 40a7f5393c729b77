// Windows host: every host text is UTF-8 (the UTF-16 of the wide calls), and
// code page 932 goes through the system's own converter: invalid bytes
// refused (MB_ERR_INVALID_CHARS), no best-fit stand-ins (WC_NO_BEST_FIT_CHARS).
#include <string>

#include "platform/host/host.h"
#include "platform/host/windows/host_windows.h"
#include "platform/dos/plat_internal.h"

namespace {

constexpr UINT CP_932 = 932;

bool to_wide(UINT cp, const char* in, size_t len, std::wstring* w) {
    w->clear();
    if (len == 0) return true;
    int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in, int(len), nullptr, 0);
    if (n <= 0) return false;
    w->resize(size_t(n));
    return MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in, int(len), w->data(), n) == n;
}

bool from_wide(UINT cp, const std::wstring& w, std::string* out) {
    out->clear();
    if (w.empty()) return true;
    BOOL defaulted = FALSE;
    BOOL* used = cp == CP_UTF8 ? nullptr : &defaulted;  // UTF-8 takes no default character
    DWORD flags = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(cp, flags, w.data(), int(w.size()), nullptr, 0, nullptr, used);
    if (n <= 0 || defaulted) return false;
    out->resize(size_t(n));
    return WideCharToMultiByte(cp, flags, w.data(), int(w.size()), out->data(), n, nullptr, used) == n &&
           !defaulted;
}

bool convert(UINT from, UINT to, const char* in, size_t len, std::string* out) {
    std::wstring w;
    return to_wide(from, in, len, &w) && from_wide(to, w, out);
}

// The length of the character at p (at most left bytes): a UTF-8 sequence,
// or a code page 932 lead byte with its second.
size_t char_length(UINT cp, const char* p, size_t left) {
    unsigned char c = (unsigned char)*p;
    size_t len = 1;
    if (cp == CP_UTF8)
        len = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 1;
    else if (sjis_lead(c))
        len = 2;
    return len <= left ? len : 1;
}

// Character by character; one that does not convert passes as its first
// byte, and the conversion goes on after it.
void convert_lenient(UINT from, UINT to, const char* in, size_t len, std::string* out) {
    out->clear();
    std::string one;
    for (size_t i = 0; i < len;) {
        size_t n = char_length(from, in + i, len - i);
        bool refused = from == CP_932 && n == 1 && (unsigned char)in[i] == 0x80;
        if (!refused && convert(from, to, in + i, n, &one)) {
            *out += one;
            i += n;
        } else {
            out->push_back(in[i]);
            ++i;
        }
    }
}

// The byte 80 standing alone: Windows reads it as U+0080, glibc refuses it;
// both hosts refuse it (charset.cpp), the console's lenient form included.
bool lone_80(const char* in, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)in[i];
        if (c == 0x80) return true;
        if (sjis_lead(c)) ++i;
    }
    return false;
}

bool run(UINT from, UINT to, const char* in, size_t len, std::string* out, bool lenient) {
    bool refused = from == CP_932 && lone_80(in, len);
    if (!refused && convert(from, to, in, len, out)) return true;
    if (!lenient) return false;
    convert_lenient(from, to, in, len, out);
    return true;
}

}  // namespace

bool host_text_utf8() { return true; }

bool host_default_utf8() { return GetConsoleOutputCP() == CP_UTF8; }

bool host_utf8_to_cp932(const char* in, size_t len, std::string* out, bool lenient) {
    return run(CP_UTF8, CP_932, in, len, out, lenient);
}

bool host_cp932_to_utf8(const char* in, size_t len, std::string* out, bool lenient) {
    return run(CP_932, CP_UTF8, in, len, out, lenient);
}

bool win_wide(const std::string& utf8, std::wstring* wide) {
    return to_wide(CP_UTF8, utf8.data(), utf8.size(), wide);
}

bool win_utf8(const wchar_t* wide, size_t len, std::string* utf8) {
    return from_wide(CP_UTF8, std::wstring(wide, len), utf8);
}
