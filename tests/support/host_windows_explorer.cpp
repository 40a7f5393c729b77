// The tests' stand-in for Explorer on Windows: built as explorer.exe (and,
// for a parent of another name, as launcher.exe), it starts a program as
// Explorer does, in a console of its own, and tells what that console
// showed, whether the program waited, and how it ended.
//   explorer.exe REQUEST   REQUEST: a file of lines (UTF-8): how, result
//                          file, output file, program, directory, the
//                          prompt to wait for, the number of arguments,
//                          the arguments, then NAME=value lines
// how: "own" (the console is the program's alone: this helper leaves it
// before the program starts), "shared" (the helper stays on it), "output"
// (standard output and error to the output file), "input" (standard input
// from NUL). The result file gets "status N", "prompted 0|1", "waited 0|1"
// and then the console's rows; or "cannot <why>" when there is no console.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD POLL_MS = 10;
constexpr DWORD PROMPT_WITHIN_MS = 60000;  // a run of a small log, under the load of a parallel test run
constexpr DWORD STILL_WAITING_MS = 400;    // how long a waiting program is watched before the key
constexpr DWORD ENDS_WITHIN_MS = 20000;    // after the key, or for a program that does not wait

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string read_all(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) ExitProcess(2);
    std::string bytes;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) bytes.append(buf, n);
    CloseHandle(h);
    return bytes;
}

void write_all(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) ExitProcess(3);
    DWORD n = 0;
    if (!WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr) || n != bytes.size()) ExitProcess(3);
    CloseHandle(h);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// Quoting that CommandLineToArgvW undoes (as the test host's).
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring q = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
        if (i == arg.size()) {
            q.append(backslashes * 2, L'\\');
            break;
        }
        q.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        q.push_back(arg[i]);
    }
    q.push_back(L'"');
    return q;
}

struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_LESS_THAN;
    }
};

// The console's rows written so far: those above the cursor and its own
// once it holds text, each without its trailing blanks.
std::string screen(HANDLE out) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) return {};
    std::string shown;
    SHORT rows = SHORT(info.dwCursorPosition.Y + (info.dwCursorPosition.X > 0 ? 1 : 0));
    for (SHORT row = 0; row < rows; ++row) {
        std::wstring line(size_t(info.dwSize.X), L' ');
        DWORD got = 0;
        ReadConsoleOutputCharacterW(out, line.data(), DWORD(line.size()), COORD{0, row}, &got);
        line.resize(got);
        while (!line.empty() && line.back() == L' ') line.pop_back();
        shown += narrow(line) + "\n";
    }
    return shown;
}

// A key pressed and let go, as the console's own window gives it.
bool press(HANDLE in, WORD key, wchar_t ch) {
    INPUT_RECORD r[2]{};
    for (int i = 0; i < 2; ++i) {
        r[i].EventType = KEY_EVENT;
        r[i].Event.KeyEvent.bKeyDown = i == 0;
        r[i].Event.KeyEvent.wRepeatCount = 1;
        r[i].Event.KeyEvent.wVirtualKeyCode = key;
        r[i].Event.KeyEvent.wVirtualScanCode = WORD(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
        r[i].Event.KeyEvent.uChar.UnicodeChar = ch;
        r[i].Event.KeyEvent.dwControlKeyState = key == VK_SHIFT ? SHIFT_PRESSED : 0;
    }
    DWORD put = 0;
    return WriteConsoleInputW(in, r, 2, &put) && put == 2;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 2) return 2;
    std::vector<std::string> req = lines_of(read_all(argv[1]));
    if (req.size() < 7) return 2;
    size_t at = 0;
    const std::string how = req[at++];
    const std::wstring result_file = wide(req[at++]), out_file = wide(req[at++]);
    const std::string program = req[at++], cwd = req[at++], prompt = req[at++];
    size_t nargs = std::stoul(req[at++]);
    if (req.size() < at + nargs) return 2;
    std::wstring app = wide(program);
    std::replace(app.begin(), app.end(), L'/', L'\\');
    std::wstring cmd = L"\"" + app + L"\"";
    for (size_t i = 0; i < nargs; ++i) cmd += L" " + quoted(wide(req[at++]));
    std::map<std::wstring, std::wstring, NameLess> env;
    for (; at < req.size(); ++at) {
        size_t eq = req[at].find('=');
        if (eq != std::string::npos) env[wide(req[at].substr(0, eq))] = wide(req[at].substr(eq + 1));
    }
    std::wstring block;
    for (auto& [k, v] : env) block += k + L"=" + v + std::wstring(1, L'\0');
    block += std::wstring(2, L'\0');

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE con_out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &sa, OPEN_EXISTING, 0, nullptr);
    HANDLE con_in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &sa, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (con_out == INVALID_HANDLE_VALUE || con_in == INVALID_HANDLE_VALUE ||
        !GetConsoleMode(con_out, &mode)) {
        write_all(result_file, "cannot the helper was given no console that takes text");
        return 0;
    }
    // The standard handles are the console's, as Explorer's programs have
    // them (this helper's own came from the test: NUL).
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = con_in;
    si.hStdOutput = si.hStdError = con_out;
    HANDLE file = INVALID_HANDLE_VALUE, nul = INVALID_HANDLE_VALUE;
    if (how == "output") {
        file = CreateFileW(out_file.c_str(), GENERIC_WRITE, SHARE_ALL, &sa, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 3;
        si.hStdOutput = si.hStdError = file;
    } else if (how == "input") {
        nul = CreateFileW(L"NUL", GENERIC_READ, SHARE_ALL, &sa, OPEN_EXISTING, 0, nullptr);
        if (nul == INVALID_HANDLE_VALUE) return 3;
        si.hStdInput = nul;
    }
    // Started held, so that the helper is off the console before the
    // program first looks at it.
    PROCESS_INFORMATION pi{};
    std::wstring dir = wide(cwd);
    if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, block.data(), dir.c_str(), &si, &pi))
        return 4;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (how != "shared") FreeConsole();
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);

    // The console's handles still reach it from off it.
    bool prompted = false;
    for (DWORD waited_ms = 0; waited_ms < PROMPT_WITHIN_MS; waited_ms += POLL_MS) {
        if (screen(con_out).find(prompt) != std::string::npos) {
            prompted = true;
            break;
        }
        if (WaitForSingleObject(pi.hProcess, POLL_MS) == WAIT_OBJECT_0) break;
    }
    bool waited = false;
    if (prompted) {
        // A modifier alone is no key to end the wait.
        Sleep(STILL_WAITING_MS / 2);
        press(con_in, VK_SHIFT, 0);
        waited = WaitForSingleObject(pi.hProcess, STILL_WAITING_MS / 2) == WAIT_TIMEOUT;
        press(con_in, VK_RETURN, L'\r');
    }
    if (WaitForSingleObject(pi.hProcess, ENDS_WITHIN_MS) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 137);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    write_all(result_file, "status " + std::to_string(static_cast<int>(code)) + "\nprompted " +
                               (prompted ? "1" : "0") + "\nwaited " + (waited ? "1" : "0") + "\n" +
                               screen(con_out));
    return 0;
}
