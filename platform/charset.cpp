// The host charset. Inside, every text is code page 932; on a UTF-8 host the
// platform converts at the boundary (arguments, environment values, the
// working directory, paths, console), with the system's iconv.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <iconv.h>
#include <strings.h>

#include "platform/plat_internal.h"

namespace {

bool host_utf8 = false;

// One conversion direction, opened on first use and kept.
struct Converter {
    const char* to;
    const char* from;
    iconv_t cd = iconv_t(-1);

    // Converts in[0..len) into *out. On a character without counterpart:
    // lenient copies the byte and goes on, strict gives false.
    bool run(const char* in, size_t len, std::string* out, bool lenient) {
        if (cd == iconv_t(-1)) {
            cd = iconv_open(to, from);
            if (cd == iconv_t(-1)) return false;
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out->clear();
        char chunk[4096];
        char* src = const_cast<char*>(in);
        size_t left = len;
        while (left > 0) {
            char* dst = chunk;
            size_t room = sizeof chunk;
            size_t r = iconv(cd, &src, &left, &dst, &room);
            out->append(chunk, size_t(dst - chunk));
            if (r != size_t(-1)) continue;
            if (errno == E2BIG) continue;
            if (!lenient) return false;
            out->push_back(*src);  // EILSEQ or a cut-off character
            ++src;
            --left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        return true;
    }
};

Converter to_cp932{"CP932", "UTF-8"};
Converter from_cp932{"UTF-8", "CP932"};

bool names_utf8(const char* v) {
    if (!v) return false;
    for (const char* p = v; *p; ++p)
        if (strncasecmp(p, "UTF-8", 5) == 0 || strncasecmp(p, "UTF8", 4) == 0) return true;
    return false;
}

}  // namespace

bool locale_names_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return names_utf8(v);
    }
    return false;
}

void charset_set_utf8(bool utf8) { host_utf8 = utf8; }
bool charset_utf8() { return host_utf8; }

bool host_to_cp932(const std::string& host, std::string* cp932) {
    if (!host_utf8) {
        *cp932 = host;
        return true;
    }
    return to_cp932.run(host.data(), host.size(), cp932, false);
}

bool cp932_to_host(const std::string& cp932, std::string* host) {
    if (!host_utf8) {
        *host = cp932;
        return true;
    }
    return from_cp932.run(cp932.data(), cp932.size(), host, false);
}

std::string cp932_to_host_lenient(const char* text, size_t len) {
    std::string out;
    if (!host_utf8 || !from_cp932.run(text, len, &out, true)) out.assign(text, len);
    return out;
}

// Source literals are UTF-8 whatever the host is.
bool utf8_to_cp932(const char* utf8, std::string* cp932) {
    return to_cp932.run(utf8, std::strlen(utf8), cp932, true);
}
