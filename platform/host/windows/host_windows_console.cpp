// Windows host: standard output and standard error are the process's
// standard handles. A real console (one GetConsoleMode answers for) is given
// characters through WriteConsoleW, so that texts show right whatever its
// code page (chcp 932 or 65001); anything else (a file, a pipe) gets bytes,
// and the C runtime's descriptors are kept binary so that nothing turns LF
// into CR LF or stops at a Ctrl-Z. A program started from Explorer (a
// double-click, a log dropped onto it) has a console window of its own,
// which closes when it ends: it waits for a key after its last text.
// While the break handler runs (the clean-up of an interruption) a write
// that the console does not take (a pipe nobody reads) is waited for only
// a moment, then cancelled, so that the program still ends.
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <tlhelp32.h>

#include "platform/host/host.h"
#include "platform/host/windows/host_windows.h"

namespace {

constexpr DWORD HANDLING_WAIT_MS = 50;
constexpr DWORD CANCEL_EVERY_MS = 5;

// The last text of a program that waits for a key before its window closes.
const char PRESS_A_KEY[] = "何かキーを押すと終了します";

bool started_from_explorer = false;  // decided at the start; the end waits for a key then

HANDLE std_handle(int stream) { return GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

bool is_console(HANDLE h) {
    DWORD mode;
    return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// The image name of the process that started this one, when it is still the
// one that did (a process id is reused once its process is gone: a process
// with the id made after this one is another). Empty when it cannot be told.
std::wstring parent_image_name() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return {};
    DWORD self = GetCurrentProcessId(), parent = 0;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32FirstW(snap, &pe); more && !parent; more = Process32NextW(snap, &pe))
        if (pe.th32ProcessID == self) parent = pe.th32ParentProcessID;
    CloseHandle(snap);
    if (!parent) return {};
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent);
    if (!p) return {};
    FILETIME made_parent, made_self, unused[3];
    bool older = GetProcessTimes(p, &made_parent, &unused[0], &unused[1], &unused[2]) &&
                 GetProcessTimes(GetCurrentProcess(), &made_self, &unused[0], &unused[1], &unused[2]) &&
                 CompareFileTime(&made_parent, &made_self) <= 0;
    std::wstring image(MAX_PATH, L'\0');
    DWORD len = DWORD(image.size());
    bool named = older && QueryFullProcessImageNameW(p, 0, image.data(), &len);
    CloseHandle(p);
    if (!named) return {};
    image.resize(len);
    size_t slash = image.find_last_of(L"\\/");
    return slash == std::wstring::npos ? image : image.substr(slash + 1);
}

// Started from Explorer: the console is this program's alone (no shell, no
// script shares it), its standard input and output are that console (no
// redirection), and its parent is Explorer. A scheduled task or a service
// that gets a console of its own has another parent, and never waits.
bool from_explorer() {
    DWORD ids[2];
    if (GetConsoleProcessList(ids, 2) != 1) return false;
    if (!is_console(GetStdHandle(STD_INPUT_HANDLE)) || !is_console(std_handle(1))) return false;
    std::wstring parent = parent_image_name();
    return !parent.empty() &&
           CompareStringOrdinal(parent.data(), int(parent.size()), L"explorer.exe", -1, TRUE) == CSTR_EQUAL;
}

// A key that stands for itself: Shift, Ctrl, Alt (an Alt-Tab away from the
// window) and the lock keys alone end no wait.
bool ends_the_wait(const INPUT_RECORD& r) {
    if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) return false;
    switch (r.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
        return false;
    default:
        return true;
    }
}

}  // namespace

void host_console_setup(bool* stdout_terminal) {
    for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
    *stdout_terminal = is_console(std_handle(1));
    // Decided now, while the parent is surely there and before anything
    // could join the console.
    started_from_explorer = from_explorer();
}

// Keys pressed while the program ran are dropped: only one pressed once the
// text is there ends the wait. Ctrl-C is read as a key (no processed input),
// so that it ends the wait as any key does; a console that fails to read
// (closed) ends it too.
void host_console_end() {
    if (!started_from_explorer) return;
    started_from_explorer = false;  // once
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = std_handle(1);
    DWORD mode = 0;
    if (!GetConsoleMode(in, &mode) || !is_console(out)) return;
    std::string text = PRESS_A_KEY;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(out, &info) && info.dwCursorPosition.X != 0) text = "\r\n" + text;
    if (host_console_text(1, text.data(), text.size(), false) != HOST_OK) return;
    // ReadConsoleInputW gives each key whatever the mode: a console that
    // refuses the raw mode, or keeps the keys typed ahead (the first of them
    // then ends the wait), still waits.
    const bool raw =
        SetConsoleMode(in, mode & ~DWORD(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) != 0;
    (void)FlushConsoleInputBuffer(in);
    for (;;) {
        INPUT_RECORD r;
        DWORD got = 0;
        if (!ReadConsoleInputW(in, &r, 1, &got) || (got == 1 && ends_the_wait(r))) break;
    }
    // The program ends now: a console that refuses its mode back is set by
    // its next program as that one needs.
    if (raw) (void)SetConsoleMode(in, mode);
}

// Asked for every text (a progress line per message): the answer is kept
// for as long as the stream's handle stays the same.
bool host_console_takes_text(int stream) {
    struct Known {
        HANDLE handle = INVALID_HANDLE_VALUE;
        bool console = false;
    };
    static thread_local Known known[3];
    Known& k = known[stream == 2 ? 2 : 1];
    HANDLE h = std_handle(stream);
    if (h != k.handle) {
        k.handle = h;
        k.console = is_console(h);
    }
    return k.console;
}

namespace {

struct Watch {
    HANDLE writer = nullptr;  // a real handle of the thread that writes
    HANDLE done = nullptr;    // set once its write has returned
};

// Cancels the write once it has waited HANDLING_WAIT_MS, and again every
// few milliseconds until it has returned: a cancel that comes just before
// the write begins ends nothing.
DWORD WINAPI watch_write(void* arg) {
    auto* w = static_cast<Watch*>(arg);
    if (WaitForSingleObject(w->done, HANDLING_WAIT_MS) != WAIT_TIMEOUT) return 0;
    do
        CancelSynchronousIo(w->writer);
    while (WaitForSingleObject(w->done, CANCEL_EVERY_MS) == WAIT_TIMEOUT);
    return 0;
}

// One write of the console (WriteFile, WriteConsoleW); in the clean-up of an
// interruption bounded by a watching thread, which cancels it when it waits
// too long (the write then fails with ERROR_OPERATION_ABORTED). Where no
// such thread can be had, the write waits as it would anyway.
template <class Write>
bool console_write(Write write) {
    if (!plat_break_handling()) return write();
    Watch w;
    HANDLE watcher = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &w.writer, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) &&
        (w.done = CreateEventW(nullptr, TRUE, FALSE, nullptr)) != nullptr)
        watcher = CreateThread(nullptr, 0, watch_write, &w, 0, nullptr);
    bool ok = write();
    DWORD err = GetLastError();
    if (watcher) {
        SetEvent(w.done);
        WaitForSingleObject(watcher, INFINITE);
        CloseHandle(watcher);
    }
    if (w.done) CloseHandle(w.done);
    if (w.writer) CloseHandle(w.writer);
    SetLastError(err);
    return ok;
}

}  // namespace

// An interruption's wake-up (the control handler's cancel) ends a wait on a
// pipe: the handler runs then, as a console nobody reads would hold the
// program for good, and the rest goes after it where it did not end the
// program. In the handler itself a wait cut short fails the write.
HostStatus host_console_bytes(int stream, const char* bytes, size_t len) {
    HANDLE h = std_handle(stream);
    if (!h || h == INVALID_HANDLE_VALUE) return HOST_FAILED;
    int dos_error = plat_dos_error(), host_errno = plat_host_errno();
    HostStatus result = HOST_OK;
    while (len > 0) {
        DWORD n = 0;
        DWORD want = DWORD(len > (1u << 30) ? (1u << 30) : len);
        bool ok = console_write([&] { return WriteFile(h, bytes, want, &n, nullptr) != 0; });
        bytes += n;
        len -= n;
        if (ok && n == 0) {
            result = HOST_FAILED;
            break;
        }
        if (ok) continue;
        if (GetLastError() != ERROR_OPERATION_ABORTED || plat_break_handling()) {
            result = HOST_FAILED;
            break;
        }
        plat_break_check();
    }
    plat_fail(dos_error, host_errno);  // the error state stays the caller's (dos_perror's)
    return result;
}

HostStatus host_console_text(int stream, const char* text, size_t len, bool cp932) {
    if (len == 0) return HOST_OK;
    UINT cp = cp932 ? 932 : CP_UTF8;
    // A byte without a character shows as the system's stand-in.
    int n = MultiByteToWideChar(cp, 0, text, int(len), nullptr, 0);
    if (n <= 0) return HOST_FAILED;
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(cp, 0, text, int(len), w.data(), n);
    HANDLE h = std_handle(stream);
    const wchar_t* p = w.data();
    size_t left = w.size();
    while (left > 0) {
        DWORD done = 0;
        DWORD want = DWORD(left > 16384 ? 16384 : left);
        if (!console_write([&] { return WriteConsoleW(h, p, want, &done, nullptr) != 0; }) || done == 0)
            return HOST_FAILED;
        p += done;
        left -= done;
    }
    return HOST_OK;
}

const char* host_utf8_line_end() { return "\r\n"; }
