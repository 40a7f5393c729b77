// The console. Texts are code page 932; with a CP932 charset they go out as
// a DOS console shows them (each LF as CR LF), with UTF-8 converted, with the
// host's line end. A console that takes characters (Windows') is given the
// text itself. Standard output is unbuffered on a terminal, else held in a
// large buffer, and is flushed on every way out of the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"

namespace {

constexpr int STDOUT_STREAM = 1;
constexpr int STDERR_STREAM = 2;
constexpr size_t STDOUT_BUFFER = 64 * 1024;

bool out_held = false;    // standard output is no terminal: bytes wait in out_pending
std::string out_pending;  // bytes for standard output not yet written
bool out_stuck = false;   // standard output took nothing in the clean-up of an interruption

// Bytes to standard output. Nothing to do about a console that cannot be
// written: the bytes go. In the clean-up of an interruption, what standard
// output does not take (a pipe nobody reads) goes to standard error, so
// that the user still learns why the run ended.
void out_bytes(const std::string& bytes) {
    if (!out_stuck && host_console_bytes(STDOUT_STREAM, bytes.data(), bytes.size()) == HOST_OK) return;
    if (!plat_break_handling()) return;
    out_stuck = true;
    (void)host_console_bytes(STDERR_STREAM, bytes.data(), bytes.size());
}

// The write may run the break handler (a console nobody reads ends its
// wait), which writes and flushes too, and ends the program there: the
// bytes being written stay in out_in_flight meanwhile, so that the
// handler's flush writes them first rather than lose them (the line that
// names the log's copy among them).
std::string out_in_flight;

void flush_out() {
    if (!out_in_flight.empty()) {
        std::string cut_short;
        cut_short.swap(out_in_flight);
        out_bytes(cut_short);
    }
    if (out_pending.empty()) return;
    out_in_flight.swap(out_pending);
    std::string bytes = out_in_flight;
    out_bytes(bytes);
    out_in_flight.clear();
}

void emit(int stream, const std::string& bytes) {
    if (stream == STDOUT_STREAM && out_held) {
        out_pending += bytes;
        if (out_pending.size() >= STDOUT_BUFFER) flush_out();
        return;
    }
    if (stream == STDOUT_STREAM) {
        flush_out();
        out_bytes(bytes);
        return;
    }
    (void)host_console_bytes(stream, bytes.data(), bytes.size());
}

// Each LF of text as line_end.
std::string with_line_ends(const std::string& text, const char* line_end) {
    if (std::strcmp(line_end, "\n") == 0) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += line_end;
        else
            out += c;
    }
    return out;
}

// Text to a stream: code page 932 (cp932) or the host's own text.
void convert_and_put(int stream, const char* text, bool cp932) {
    std::string t(text);
    if (host_console_takes_text(stream)) {
        if (stream == STDOUT_STREAM) flush_out();
        (void)host_console_text(stream, t.data(), t.size(), cp932);
        return;
    }
    if (charset_utf8()) {
        std::string utf8 = cp932 ? cp932_to_host_lenient(t.data(), t.size()) : t;
        emit(stream, with_line_ends(utf8, host_utf8_line_end()));
        return;
    }
    std::string bytes = t;
    // Host text where the host's is UTF-8 and the console's is not: what
    // converts, converted, the rest as it is.
    if (!cp932 && host_text_utf8() && !utf8_to_cp932(text, &bytes)) bytes = t;
    emit(stream, with_line_ends(bytes, "\r\n"));
}

// Without room to hold or convert it, the text still goes out, after what
// waits, as its bytes are: a word on why the run ends is never lost to it.
void put(int stream, const char* text, bool cp932) {
    if (plat_guarded([&] { convert_and_put(stream, text, cp932); })) return;
    (void)plat_guarded([] { flush_out(); });
    (void)host_console_bytes(stream, text, std::strlen(text));
}

// The host's word at the end comes after every text of the program's.
void flush_at_exit() {
    con_flush();
    host_console_end();
}

}  // namespace

// Called once by plat_startup, before anything is written.
void console_setup() {
    static bool done = false;
    if (done) return;
    done = true;
    bool terminal = false;
    host_console_setup(&terminal);
    out_held = !terminal;
    std::atexit(flush_at_exit);
}

void con_out(const char* text) { put(STDOUT_STREAM, text, true); }

void con_out_host(const char* text) { put(STDOUT_STREAM, text, false); }

void con_err(const char* text) {
    flush_out();  // keeps the order of the two streams on one console
    put(STDERR_STREAM, text, true);
}

void con_flush() { flush_out(); }

// Without room for the converted text, the literal itself.
const char* sjis(const char* utf8) {
    static std::map<std::string, std::string> cache;  // node addresses are stable
    const char* converted = utf8;
    (void)plat_guarded([&] {
        auto it = cache.find(utf8);
        if (it == cache.end()) {
            std::string cp932;
            if (!utf8_to_cp932(utf8, &cp932)) cp932 = utf8;
            it = cache.emplace(utf8, std::move(cp932)).first;
        }
        converted = it->second.c_str();
    });
    return converted;
}

// Without room for the host's description, its error number stands for it.
void dos_perror(const char* text) {
    int dos_error = dos_last_error(), host_errno = plat_host_errno();
    con_err(text);
    con_err(": ");
    if (!plat_guarded([host_errno] { con_err(host_error_text(host_errno).c_str()); })) {
        char number[24];
        std::snprintf(number, sizeof number, "%d", host_errno);
        con_err(number);
    }
    con_err("\n");
    plat_fail(dos_error, host_errno);  // the error stays the one reported
}
