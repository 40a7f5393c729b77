// The console. Texts are code page 932; on a CP932 host they go out as a DOS
// console shows them (each LF as CR LF), on a UTF-8 host converted, with LF.
// Standard output is unbuffered on a terminal, else fully buffered, and is
// flushed on every way out of the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <unistd.h>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/plat_internal.h"

namespace {

constexpr size_t STDOUT_BUFFER = 64 * 1024;

void put(std::FILE* f, const char* text) {
    size_t len = std::strlen(text);
    if (charset_utf8()) {
        std::string host = cp932_to_host_lenient(text, len);
        std::fwrite(host.data(), 1, host.size(), f);
        return;
    }
    const char* p = text;
    const char* end = text + len;
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!lf) {
            std::fwrite(p, 1, size_t(end - p), f);
            break;
        }
        std::fwrite(p, 1, size_t(lf - p), f);
        std::fwrite("\r\n", 1, 2, f);
        p = lf + 1;
    }
}

void flush_at_exit() { con_flush(); }

}  // namespace

// Called once by plat_startup, before anything is written.
void console_setup() {
    static bool done = false;
    if (done) return;
    done = true;
    if (isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IONBF, 0);
    else std::setvbuf(stdout, nullptr, _IOFBF, STDOUT_BUFFER);
    std::atexit(flush_at_exit);
}

void con_out(const char* text) { put(stdout, text); }

void con_out_host(const char* text) {
    if (!charset_utf8()) {
        put(stdout, text);
        return;
    }
    std::fwrite(text, 1, std::strlen(text), stdout);
}

void con_err(const char* text) {
    std::fflush(stdout);  // keeps the order of the two streams on one console
    put(stderr, text);
}

void con_flush() {
    std::fflush(stdout);
    std::fflush(stderr);
}

const char* sjis(const char* utf8) {
    static std::map<std::string, std::string> cache;  // node addresses are stable
    auto it = cache.find(utf8);
    if (it == cache.end()) {
        std::string cp932;
        if (!utf8_to_cp932(utf8, &cp932)) cp932 = utf8;
        it = cache.emplace(utf8, std::move(cp932)).first;
    }
    return it->second.c_str();
}

void dos_perror(const char* text) {
    con_err(text);
    con_err(": ");
    con_err(std::strerror(plat_host_errno()));
    con_err("\n");
}
