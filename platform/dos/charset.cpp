// The host charset. Inside, every text is code page 932; where the host's
// text is UTF-8 the platform converts at the boundary (arguments,
// environment values, the working directory, paths, console) with the
// host's converter (host_*_charset.cpp).
//
// Linux's iconv and Windows' code page 932 disagree on ten characters: the
// nine that glibc also encodes and Windows refuses (¢ £ ¥ ¬ — ‖ ‾ − 〜, whose
// code page 932 forms are the full-width ￠ ￡ ￥ ￢ ― ∥ ￣ － ～; glibc even
// gives ¥ the byte 5C, a path separator), and the byte 80, which Windows
// reads as U+0080 and glibc refuses. Both hosts refuse all ten, so that a
// name converts, or does not, the same way on either.
#include <cstring>
#include <string>

#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"

namespace {

bool host_utf8 = false;

// The code points that one host's converter takes and the other's refuses.
constexpr char32_t DISPUTED[] = {0x0080, 0x00A2, 0x00A3, 0x00A5, 0x00AC,
                                 0x2014, 0x2016, 0x203E, 0x2212, 0x301C};

// True when the UTF-8 text holds one of them (a malformed sequence is the
// converter's to refuse).
bool holds_disputed(const std::string& utf8) {
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = (unsigned char)utf8[i];
        int len = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 1;
        if (i + size_t(len) > utf8.size()) return false;
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (int k = 1; k < len; ++k) cp = cp << 6 | ((unsigned char)utf8[i + size_t(k)] & 0x3F);
        for (char32_t d : DISPUTED)
            if (cp == d) return true;
        i += size_t(len);
    }
    return false;
}

bool names_utf8(const char* v) {
    for (const char* p = v; *p; ++p) {
        bool eight = p[0] && p[1] && p[2] && p[3] && (p[0] | 0x20) == 'u' && (p[1] | 0x20) == 't' &&
                     (p[2] | 0x20) == 'f';
        if (eight && ((p[3] == '-' && p[4] == '8') || p[3] == '8')) return true;
    }
    return false;
}

}  // namespace

bool locale_names_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        std::string v;
        if (host_getenv(name, &v) && !v.empty()) return names_utf8(v.c_str());
    }
    return false;
}

void charset_set_utf8(bool utf8) { host_utf8 = utf8; }
bool charset_utf8() { return host_utf8; }

bool host_to_cp932(const std::string& host, std::string* cp932) {
    if (!host_text_utf8()) {
        *cp932 = host;
        return true;
    }
    if (holds_disputed(host)) return false;
    return host_utf8_to_cp932(host.data(), host.size(), cp932, false);
}

bool cp932_to_host(const std::string& cp932, std::string* host) {
    if (!host_text_utf8()) {
        *host = cp932;
        return true;
    }
    return host_cp932_to_utf8(cp932.data(), cp932.size(), host, false) && !holds_disputed(*host);
}

std::string cp932_to_host_lenient(const char* text, size_t len) {
    std::string out;
    if (!host_utf8 || !host_cp932_to_utf8(text, len, &out, true)) out.assign(text, len);
    return out;
}

// Source literals are UTF-8 whatever the host is.
bool utf8_to_cp932(const char* utf8, std::string* cp932) {
    return host_utf8_to_cp932(utf8, std::strlen(utf8), cp932, true);
}
