// Linux host: code page 932 and UTF-8 through the system's iconv ("CP932").
#include <cerrno>
#include <mutex>
#include <string>

#include <iconv.h>

#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"

namespace {

// One conversion direction, opened on first use and kept. An iconv
// descriptor keeps the state of its conversion: one thread at a time.
struct Converter {
    const char* to;    // never changes
    const char* from;  // never changes
    std::mutex m;
    iconv_t cd = iconv_t(-1);  // guarded by m

    // Converts in[0..len) into *out. On a character without counterpart:
    // lenient copies the byte and goes on, strict gives false.
    bool run(const char* in, size_t len, std::string* out, bool lenient) {
        std::lock_guard<std::mutex> hold(m);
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

Converter to_cp932{"CP932", "UTF-8", {}, iconv_t(-1)};
Converter from_cp932{"UTF-8", "CP932", {}, iconv_t(-1)};

}  // namespace

// The host's bytes are UTF-8 exactly when the charset in force is.
bool host_text_utf8() { return charset_utf8(); }

bool host_default_utf8() { return locale_names_utf8(); }

bool host_utf8_to_cp932(const char* in, size_t len, std::string* out, bool lenient) {
    return to_cp932.run(in, len, out, lenient);
}

bool host_cp932_to_utf8(const char* in, size_t len, std::string* out, bool lenient) {
    return from_cp932.run(in, len, out, lenient);
}
