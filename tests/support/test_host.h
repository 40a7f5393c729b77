// What the tests need of the host they run on, in one small interface: files
// and temporary directories, file times, this process's environment and
// working directory, running a program with its output captured, and the
// host's code page 932 converter. Each host fills it in a file of its own
// (host_linux.cpp, host_windows.cpp); the helpers above it and the tests
// that keep to it run unchanged on both.
//
// Paths, arguments and environment values are std::string: on Linux the
// host's own bytes, passed as they are; on Windows UTF-8, turned into the
// host's UTF-16 at every call (a narrow Windows call would read them in the
// ANSI code page, which follows the locale). Failures that leave a test
// nothing to check throw std::runtime_error naming the call and the path.
#pragma once
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

// How a program run by the tests ended, and what it wrote.
struct RunResult {
    int status = -1;  // exit status; Linux: 128 + signal when killed; Windows: the exit code (a
                      // 32-bit code such as 0xC000013A reads as a negative int); 126: the working
                      // directory could not be entered; 127: the program could not be started
    std::string out;  // standard output, bytes
    std::string err;  // standard error, bytes
};

namespace test_host {

bool on_windows();  // the tests run on Windows (or under wine)

// Files. A relative path is taken from the current directory.
std::string temp_base();  // the host's directory for temporary files, no closing separator
// A new directory <temp_base>/<stem>XXXXXX (six random letters or digits)
// that only the user can enter, named by its canonical path (links and
// Windows short names resolved), as the program sees it as its working
// directory.
std::string make_temp_dir(const std::string& stem);
// Removes path and everything under it; a link goes, never what it names;
// read-only entries go too. Leaves what it cannot remove (a file another
// process holds open on Windows) and never throws.
void remove_tree(const std::string& path) noexcept;
void make_dirs(const std::string& path);                             // with every parent
void write_file(const std::string& path, const std::string& bytes);  // creates or truncates
std::string read_file(const std::string& path);
std::string join(const std::string& dir, const std::string& rel);  // '/' in rel: a separator
std::filesystem::path fs_path(const std::string& path);            // for the std::filesystem calls
std::string from_fs(const std::filesystem::path& path);            // and back

enum class Kind { None, File, Directory, Link, Other };
Kind kind_of(const std::string& path);                                 // a link itself, never what it names
std::string link_target(const std::string& path);                      // as stored in the link
std::vector<std::string> list_dir(const std::string& dir);             // names, in byte order
void hard_link(const std::string& existing, const std::string& link);  // throws when it cannot
// Renames as the host's own call does (rename; MoveFileExW): false with the
// host's reason in *why when it refuses.
bool rename_path(const std::string& from, const std::string& to, std::string* why);
// A symbolic link at link to target; false, with the reason in *why, where
// the host will not make one (Windows without the privilege it needs).
bool make_symlink(const std::string& target, const std::string& link, std::string* why);
void set_length(const std::string& path, uint64_t length);  // cut or extended (a sparse extension)
// Writes bytes over an existing file at offset, through a handle of its
// own, leaving the rest (a writer beside the program's).
void write_at(const std::string& path, uint64_t offset, const std::string& bytes);
// About a file the host's handle (a descriptor, a HANDLE) has open: only its
// owner may read or write it (mode 0600; an access list with the user's
// entry alone); its number of names; the path it has now (Linux: the
// /proc/self/fd link, " (deleted)" after a removed name).
bool owner_only(intptr_t native);
// Free space and file systems: the bytes the user may still write on the
// file system of dir (statvfs; GetDiskFreeSpaceExW); whether two existing
// paths lie on one file system; a directory on another file system than
// the temporary directories', or "" (Linux: /dev/shm when it is one; under
// wine the same, as Z:\dev\shm).
uint64_t free_bytes(const std::string& dir);
// In a child process: a file system with no room left mounted on dir, which
// only this process and the programs it starts see (Linux: a mount namespace
// of its own, as root or inside a user namespace). "" when done, else why not.
std::string mount_full_file_system(const std::string& dir);
bool same_file_system(const std::string& a, const std::string& b);
std::string other_file_system();
uint64_t link_count(intptr_t native);
std::string open_file_path(intptr_t native);

// File times, in seconds since 1970 (UTC).
void set_mtime(const std::string& path, std::time_t t);
std::time_t mtime(const std::string& path);
// Local time as the program reckons it: on Linux the C library's (TZ
// honoured); on Windows the system's time zone with the daylight rule of the
// date itself (SystemTimeToTzSpecificLocalTime; under wine the zone follows
// the Unix TZ, names such as Asia/Tokyo included, which the C runtime of
// Windows misreads). from_local takes the fields as mktime does, normalising
// the ones out of range (month 13 is January of the next year); tm_isdst is
// not looked at.
std::tm local_time(std::time_t t);
std::time_t from_local(const std::tm& t);

// This process's environment and working directory. An empty value is a
// variable that exists, empty (on Windows in the process environment block;
// the C runtime's copy cannot hold one and drops it).
bool get_env(const std::string& name, std::string* value);  // false: not set
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);
std::string current_dir();
void change_dir(const std::string& dir);

// Runs program with args in cwd, with exactly the environment env (on
// Windows the system adds its own few: SystemRoot, and wine its WINE*
// variables), standard input reading input (then its end) and standard
// output and error captured; waits for it to end.
RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::map<std::string, std::string>& env, const std::string& input = "");
// Runs program (as run does) in a console of its own (Windows: its output
// code page set to code_page) or on a terminal (Linux: a pseudo-terminal in
// raw mode; code_page names nothing there), its standard output and error
// going there, or, when out_file is given, to that file while the console
// stays its own. *shown is what the console shows: on Windows its text (the
// UTF-8 of its characters, each row's trailing blanks cut, each row ended
// by "\n"); on Linux the bytes the terminal received. False, with the
// reason, where the host cannot (wine without a display makes consoles that
// take no text).
bool run_in_console(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const std::map<std::string, std::string>& env, unsigned code_page,
                    const std::string& out_file, RunResult* result, std::string* shown, std::string* why);

// How a program started as Explorer starts one went: Own, its console its
// own; Shared, a console another program is on too; Output, its standard
// output and error to out_file; Input, its standard input from NUL;
// OtherParent, its console its own, started by a program not named explorer.exe.
enum class ExplorerStart { Own, Shared, Output, Input, OtherParent };
struct ExplorerRun {
    RunResult result;       // status; out: what out_file got (Output)
    std::string shown;      // the console's rows at the end, as run_in_console's
    bool prompted = false;  // the console showed the prompt
    bool waited = false;    // still running a moment after it, a lone Shift pressed meanwhile
};
// Runs program (as run does) from a stand-in for Explorer (Windows: a
// helper named explorer.exe, in a console without a window), watches its
// console for prompt (UTF-8) and, once shown, sends its console a Shift and
// then an Enter. False, with the reason, where the host has no Explorer
// (Linux) or gives no console.
bool run_from_explorer(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::map<std::string, std::string>& env,
                       ExplorerStart how, const std::string& prompt, const std::string& out_file,
                       ExplorerRun* run, std::string* why);

// run, as a user whom file permissions stop (Linux: as root, whom they do
// not, the child gives up root's rights for the user nobody first, and runs
// a copy of program from a directory that everyone may enter).
RunResult run_unprivileged(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, const std::map<std::string, std::string>& env);
// Makes the file unreadable for such a user (its directory stays open to
// everyone); false with the reason where the host would let it be read all
// the same (wine as the Unix root), or where that user cannot reach the
// directory at all (a TMPDIR closed to others).
bool deny_reading(const std::string& file, const std::string& dir, std::string* why);

// The peak memory (resident set, working set) in KB of one run of program,
// started from a small process (a fork of this one would count the memory
// this test process holds); *status its status. -1, with the reason in
// *why, when the host cannot tell (wine).
long peak_memory_kb(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const std::map<std::string, std::string>& env, int* status, std::string* why);

// What every program run by the tests is given of the host: PATH (the
// system's own directories), on Windows also SystemRoot.
std::map<std::string, std::string> base_environment();

// For the programs the tests run: the arguments (program name first), in the
// form above, and standard streams that pass bytes unchanged.
std::vector<std::string> program_arguments(int argc, char** argv);
void binary_stdio();

// What this process writes to one of its standard streams (1 output, 2
// error) while the object lives, byte for byte (googletest's own capture
// reads it back in text mode on Windows).
class Capture {
public:
    explicit Capture(int stream);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::string take();  // ends the capture: what was written

private:
    int stream_;
    int saved_ = -1;  // the stream's descriptor before
    std::string file_;
};

// A pipe: the host's own handles (descriptors on Linux, HANDLEs on Windows)
// of its read end [0] and write end [1], which programs started later do
// not inherit. Closing an end, and writing all of some bytes to one.
void make_pipe(intptr_t ends[2]);
void close_native(intptr_t end);
// A FIFO made at path and opened for reading and writing (so the open does
// not wait): its host handle, or -1 where the host has none (Windows).
intptr_t make_fifo_handle(const std::string& path);
bool write_native(intptr_t end, const std::string& bytes);
std::string read_native(intptr_t end, size_t most);  // one read: "" at the end

// What a test can do to a program it started and left running.
enum class Interruption {
    CtrlC,      // Linux SIGINT; Windows Ctrl-C in the program's console
    Terminate,  // Linux SIGTERM; Windows the system's shutdown
    Hangup,     // Linux SIGHUP; Windows the console's close
};
// Whether a test can send it on this host; false with the reason (wine
// cannot make a Ctrl-Break, a console close or a shutdown).
bool can_send(Interruption how, std::string* why);
// The status (as RunResult's) of a program that the interruption ended as
// it ends a program by default, and of one killed outright.
int interrupted_status(Interruption how);
int killed_status();
// The interruption sent by this process to itself (Linux: raise; Windows:
// the Ctrl-C of its own console, which a child of start_child has). Throws
// where can_send says no.
void interrupt_self(Interruption how);
// Linux: this process's threads (their ids), the main one's, and how many of
// SIGINT, SIGTERM and SIGHUP a thread holds (its SigBlk mask). Windows has
// no such masks: none and 0.
std::vector<std::string> thread_ids();
std::string main_thread_id();
int interruptions_held(const std::string& tid);

// A program started and left running. Its standard input is empty. One to
// be interrupted has on Windows a console of its own, so that a Ctrl-C can
// reach it alone (a kill does without: under wine a console made for a
// process killed while it starts can outlive it, holding this program's
// output open). A process still running when its object goes is killed,
// then waited for.
class Process {
public:
    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    void interrupt(Interruption how);  // throws where can_send says no
    void kill();
    int wait();                         // the status, as RunResult's
    bool ended_within(double seconds);  // false: still running then
    // What the program wrote so far to its report channel (start_child's
    // body through report()); the whole of it once the program has ended.
    std::string report();
    // Waits until the report holds text (true), or the program ends or the
    // seconds pass without it (false).
    bool report_holds(const std::string& text, double seconds);
    // Waits until the program is blocked in a system call (Linux: asleep in
    // the kernel; Windows: a moment, the wake-up being retried).
    void wait_blocked();
    // Stops every thread of the program where it stands (until it is killed).
    void pause();
    // What the program has open under a name that begins with path: ""
    // for nothing, else on Linux the /proc link ("<path> (deleted)" once the
    // name is gone); on Windows, where no call shows another program's
    // handles but a file's name stays while it is open, the name itself
    // while a file has it.
    std::string open_file(const std::string& path);
    intptr_t native() const;  // the host's own: a pid on Linux, a process HANDLE on Windows

    struct Impl;
    explicit Process(Impl* impl) : impl_(impl) {}

private:
    Impl* impl_ = nullptr;
};

// Starts program with args in cwd with exactly the environment env (as
// run), standard output and error both going to the file out_file;
// interruptible: it may be sent an interruption (Process::interrupt).
Process start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::map<std::string, std::string>& env, const std::string& out_file,
              bool interruptible = false);

// A piece of a test that runs in a child process, by name: a free function
// given the parameters its test passes, registered before the program's
// main (support/test_child.h: TEST_CHILD).
using ChildBody = void (*)(const std::vector<std::string>& params);
bool register_child(const char* name, ChildBody body);
// Runs the body registered as name in a child process while the caller goes
// on: on Linux a fork of this process that calls it; on Windows this test
// program again, with the environment and working directory of this
// process, where the hooks call it before any test runs. args: on Windows
// the child's command line holds them after the program's name (on Linux
// the body gives its own vector to what reads them). The child ends with
// status 0 when the body returns.
Process start_child(const std::string& name, const std::vector<std::string>& params,
                    const std::vector<std::string>& args = {});
// For googletest's hooks, at the program's start: in a child of
// start_child, runs its body and ends the process.
void run_child_if_asked();
// In such a child: a line to the parent's report (Process::report).
void report(const std::string& line);
// For googletest's hooks: a new test begins. (On Windows a death test runs
// the test program again, for that test alone: its temporary directories
// are the ones the parent made in the test, handed over in order, and the
// child leaves them to the parent to remove.)
void begin_test();

// The system's own description of one of its error numbers (strerror;
// FormatMessageW, without its line end), as UTF-8.
std::string system_message(int code);

// A DOS path that names the null device ("C:\dev\null"; Windows "NUL"),
// and one of a device whose every write finds the disk full ("C:\dev\full"
// on Linux; "" where the host has none: the fault layer stands in).
std::string null_device();
std::string full_device();
// Makes every later read of the host's handle fail as a device fails
// (Linux: a directory put under its descriptor); false where the host
// cannot (Windows: the fault layer stands in).
bool make_reads_fail(intptr_t native);

// The DOS path of a host path with the default drive table: on Linux drive
// C is the host root ("/tmp/x" is "C:\tmp\x"); on Windows a host path
// already is one ("/" turned into "\").
std::string dos_path(const std::string& host);

// The host's code page 932 form of a UTF-8 text (iconv's CP932 on Linux,
// Windows code page 932); false when a character has none.
bool utf8_to_cp932(const std::string& utf8, std::string* cp932);

}  // namespace test_host
