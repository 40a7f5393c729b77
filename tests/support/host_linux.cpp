// The tests' host interface on Linux: POSIX calls on the bytes of each path.
#include "support/test_host.h"

#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <poll.h>
#include <termios.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_host {

namespace {

// The reason comes from errno as it stands at this call, so any library call made between the
// failure and here can change what the message says.
[[noreturn]] void fail(const std::string& call, const std::string& path) {
    throw std::runtime_error(call + " " + path + ": " + std::strerror(errno));
}

// A normal end gives the exit code, a death by signal 128 plus the signal's number, as a shell
// shows it: exit(3) gives 3, SIGKILL (9) gives 137. st must come from a process that has ended.
int status_of(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

int signal_of(Interruption how) {
    switch (how) {
    case Interruption::CtrlC:
        return SIGINT;
    case Interruption::Terminate:
        return SIGTERM;
    case Interruption::Hangup:
        return SIGHUP;
    }
    // Only a value outside the cases above gets here; without this return the function would run
    // off its end.
    return SIGINT;
}

int report_fd = -1;  // in a child of start_child: the write end of its report pipe

}  // namespace

bool on_windows() { return false; }

std::string temp_base() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. Trailing slashes are then cut, but a lone "/" stays:
    // "/var/tmp//" becomes "/var/tmp".
    std::string dir = base && *base ? base : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// mkdtemp writes the name over the six X's in place, hence the writable, null-terminated copy. The
// result goes through realpath, so a TMPDIR that leads through a symbolic link still gives the
// path the kernel reports for the directory, for instance in current_dir.
std::string make_temp_dir(const std::string& stem) {
    std::string tmpl = temp_base() + "/" + stem + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) fail("mkdtemp", tmpl);
    char* real = realpath(buf.data(), nullptr);
    if (!real) fail("realpath", buf.data());
    std::string path = real;
    // realpath, given no buffer, allocates the result with malloc, and the caller must free it.
    std::free(real);
    return path;
}

// File system errors land in ec and are dropped, so a destructor can call this while another
// exception is on its way. A missing path is no error, and a symbolic link inside the tree is
// removed itself, not followed.
void remove_tree(const std::string& path) noexcept {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check: the last buffered bytes are written only here, and a failure then
    // (a full disk, say) shows in the stream's state. Left to the destructor, it would go
    // unnoticed.
    f.close();
    if (!f) fail("write", path);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) fail("read", path);
    std::ostringstream ss;
    // An empty file inserts no characters and sets the failbit of ss; str() still gives the empty
    // string, so only a failed open counts as an error.
    ss << f.rdbuf();
    return ss.str();
}

// Plain text joining, unlike the / of std::filesystem: join("/a", "/b") gives "/a//b" and not
// "/b".
std::string join(const std::string& dir, const std::string& rel) { return dir + "/" + rel; }

std::filesystem::path fs_path(const std::string& path) { return path; }
std::string from_fs(const std::filesystem::path& path) { return path.string(); }

// lstat looks at the name itself, so a link is a Link even when its target is gone. None stands
// for every failure of lstat, a directory that may not be searched included, and not just for a
// missing name.
Kind kind_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Kind::None;
    if (S_ISLNK(st.st_mode)) return Kind::Link;
    if (S_ISDIR(st.st_mode)) return Kind::Directory;
    if (S_ISREG(st.st_mode)) return Kind::File;
    return Kind::Other;
}

std::string link_target(const std::string& path) { return std::filesystem::read_symlink(path).string(); }

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // The iterator gives entries in no fixed order; sorting by bytes ("B" before "a") makes the
    // list comparable. "." and ".." are not among them.
    std::sort(names.begin(), names.end());
    return names;
}

void hard_link(const std::string& existing, const std::string& link) {
    if (::link(existing.c_str(), link.c_str()) != 0) fail("link", link);
}

// A refusal is an answer here and not an exception: false, with the reason in *why, which must not
// be null and is left alone on success. An existing file at to is replaced.
bool rename_path(const std::string& from, const std::string& to, std::string* why) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    *why = std::string("rename: ") + std::strerror(errno);
    return false;
}

// The target is stored as given and need not exist; a relative one counts from the directory of
// the link, not from the working directory.
bool make_symlink(const std::string& target, const std::string& link, std::string* why) {
    if (::symlink(target.c_str(), link.c_str()) == 0) return true;
    *why = std::string("symlink: ") + std::strerror(errno);
    return false;
}

// Works both ways: a shorter length cuts the file, a longer one extends it with zero bytes. The
// file must exist.
void set_length(const std::string& path, uint64_t length) {
    if (::truncate(path.c_str(), off_t(length)) != 0) fail("truncate", path);
}

// The mask drops the file type and the special bits, and the rest must be exactly 0600: 0400 fails
// as well as 0644. A descriptor that fstat refuses also gives false.
bool owner_only(intptr_t native) {
    struct stat st;
    return fstat(int(native), &st) == 0 && (st.st_mode & 0777) == 0600;
}

// Asks the open descriptor and not a path, so it still works when the file's last name is gone;
// the count is then 0.
uint64_t link_count(intptr_t native) {
    struct stat st;
    if (fstat(int(native), &st) != 0) fail("fstat", std::to_string(native));
    return uint64_t(st.st_nlink);
}

// The kernel keeps a link for each open descriptor. For a file whose name has been removed, the
// text ends in " (deleted)".
std::string open_file_path(intptr_t native) {
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(native)).string();
}

void set_mtime(const std::string& path, std::time_t t) {
    // The first entry is the access time, left as it is by UTIME_OMIT; the second is the
    // modification time, set to whole seconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) fail("utimensat", path);
}

std::time_t mtime(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail("stat", path);
    return st.st_mtime;
}

std::tm local_time(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) throw std::runtime_error("localtime_r " + std::to_string(t));
    return tm;
}

std::time_t from_local(const std::tm& t) {
    std::tm copy = t;
    // With -1 mktime itself works out whether summer time holds on that date. It also normalizes
    // the fields it is given, hence the copy.
    copy.tm_isdst = -1;
    return std::mktime(&copy);
}

// A variable set to nothing still counts as set: true with an empty value. When it is not set,
// *value keeps what it held.
bool get_env(const std::string& name, std::string* value) {
    const char* v = std::getenv(name.c_str());
    if (!v) return false;
    *value = v;
    return true;
}

void set_env(const std::string& name, const std::string& value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) fail("setenv", name);
}

void unset_env(const std::string& name) {
    if (::unsetenv(name.c_str()) != 0) fail("unsetenv", name);
}

std::string current_dir() { return std::filesystem::current_path().string(); }

void change_dir(const std::string& dir) {
    if (::chdir(dir.c_str()) != 0) fail("chdir", dir);
}

namespace {

RunResult run_as(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                 const std::map<std::string, std::string>& env, const std::string& input, bool drop_rights);

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::map<std::string, std::string>& env, const std::string& input) {
    return run_as(program, args, cwd, env, input, false);
}

namespace {

constexpr uid_t NOBODY = 65534;  // the user root's child becomes

// True when the user nobody can enter dir (every directory above it is open
// to others), tried in a child that gives up root's rights.
bool nobody_can_enter(const std::string& dir) {
    pid_t pid = fork();
    if (pid < 0) fail("fork", dir);
    if (pid == 0) {
        // The order matters: groups first, then the group, the user last. Once setuid has given up
        // root, the process may no longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) _exit(2);
        // _exit and not exit: a forked child must not run the parent's exit handlers or write out
        // its copy of the parent's stdio buffers a second time.
        _exit(::chdir(dir.c_str()) == 0 ? 0 : 1);
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) fail("waitpid", dir);
    // Exit status 2, rights that could not be given up, counts as "cannot enter" too.
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

// As root the program runs from a copy in a directory that everyone may
// enter: the build tree may lie where only root may go (a clone in root's
// home), and the user nobody could not start it there.
RunResult run_unprivileged(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, const std::map<std::string, std::string>& env) {
    // File permissions already bind a user who is not root, so the program runs where it is.
    if (::geteuid() != 0) return run_as(program, args, cwd, env, "", false);
    // Deletes the directory on every way out, a throwing chmod included. run_as returns only after
    // the program has ended, so the copy is not removed from under it.
    struct Removed {
        std::string dir;
        ~Removed() { remove_tree(dir); }
    } bin{make_temp_dir("quilvex-bin-")};
    std::string copy = bin.dir + "/" + std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, copy);
    // mkdtemp makes the directory with mode 0700, which would shut the user nobody out.
    if (::chmod(bin.dir.c_str(), 0755) != 0) fail("chmod", bin.dir);
    if (::chmod(copy.c_str(), 0755) != 0) fail("chmod", copy);
    return run_as(copy, args, cwd, env, "", true);
}

// Mode 0 stops every user but root, and run_unprivileged gives up root's rights, so the two belong
// together. dir is opened to others so that the program fails on the file itself and not on the
// way to it.
bool deny_reading(const std::string& file, const std::string& dir, std::string* why) {
    if (::chmod(file.c_str(), 0) != 0) fail("chmod", file);
    if (::chmod(dir.c_str(), 0755) != 0) fail("chmod", dir);
    // The chmod opened only dir itself; a closed directory further up can still bar the way. False
    // means that the case cannot be set up here, with the reason in *why.
    if (::geteuid() == 0 && !nobody_can_enter(dir)) {
        *why = "the user nobody, whom root runs the program as, cannot enter " + dir +
               " (a directory above it is closed to others: set TMPDIR to one that is open)";
        return false;
    }
    return true;
}

namespace {

// A program's argument and environment vectors for execve, and the strings
// they point into.
struct ExecVectors {
    // No string may be added once the pointers are taken: growth can move the strings and leave
    // argv and envp dangling. A copy of the struct would point into the original's strings, so it
    // is used in place.
    std::vector<std::string> strings;
    std::vector<char*> argv, envp;
    ExecVectors(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env) {
        strings.push_back(program);
        strings.insert(strings.end(), args.begin(), args.end());
        // These pairs are the program's whole environment; nothing is inherited from the test.
        for (auto& [k, v] : env) strings.push_back(k + "=" + v);
        size_t n_args = args.size() + 1;
        // The program and its arguments come first in strings, the environment after them: with
        // two arguments n_args is 3, so strings 0 to 2 go to argv and the rest to envp.
        for (size_t i = 0; i < strings.size(); ++i) (i < n_args ? argv : envp).push_back(strings[i].data());
        // execve finds the end of each vector by its null pointer.
        argv.push_back(nullptr);
        envp.push_back(nullptr);
    }
};

// As root, whom file permissions do not stop, the child gives up root's
// rights first when asked (status 125 when it cannot).
RunResult run_as(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                 const std::map<std::string, std::string>& env, const std::string& input, bool drop_rights) {
    ExecVectors vec(program, args, env);
    std::vector<char*>& argv = vec.argv;
    std::vector<char*>& envp = vec.envp;

    // A child that stops reading its input must not end the test with SIGPIPE.
    if (!input.empty()) ::signal(SIGPIPE, SIG_IGN);
    int inp[2] = {-1, -1}, outp[2], errp[2];
    // Close-on-exec keeps the pipe ends out of the program; the copies dup2 makes on 0, 1 and 2 do
    // not carry the flag and stay open. Otherwise the program would hold the write end of its own
    // input and never see it end.
    if ((!input.empty() && pipe2(inp, O_CLOEXEC) != 0) || pipe2(outp, O_CLOEXEC) != 0 ||
        pipe2(errp, O_CLOEXEC) != 0)
        fail("pipe", program);
    pid_t pid = fork();
    if (pid < 0) fail("fork", program);
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        // With no input the program reads from /dev/null and meets the end of its input at once.
        int in = input.empty() ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : inp[0];
        if (in < 0 || dup2(in, 0) < 0 || dup2(outp[1], 1) < 0 || dup2(errp[1], 2) < 0) _exit(127);
        if (drop_rights && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
            _exit(125);
        // Comes after the rights are dropped, so it is the user nobody who must be able to enter
        // cwd; the message for status 126 below relies on that.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (!input.empty()) close(inp[0]);
    // The parent must let go of its write ends: while one is open, reading the pipe never reaches
    // its end and the loop below would not finish.
    close(outp[1]);
    close(errp[1]);
    RunResult r;
    // All three pipes are served in one loop, because a program stuck on a full error pipe would
    // never finish an output read on its own. poll skips entries with a negative descriptor, which
    // is how the input slot is unused and how finished pipes are retired.
    struct pollfd fds[3] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}, {inp[1], POLLOUT, 0}};
    // POLLOUT promises only some room. A blocking write of all the rest could stop here while the
    // program waits for its output to be read, and neither would go on.
    if (!input.empty()) ::fcntl(inp[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    // Counts the pipes still in use. An output pipe ends only when every process holding its write
    // end has closed it, so a process the program leaves behind with its output open keeps the
    // loop going.
    int open_fds = input.empty() ? 2 : 3;
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up also leads to a read: bytes may still be in the pipe, and only a read of
            // nothing shows that it is drained.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents) {
            ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A full pipe or a signal just means another try; any other error, such as EPIPE from
            // a program that no longer reads, ends the input. Closing the pipe after the last byte
            // is what tells the program that its input is over.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
                --open_fds;
            }
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // Only with drop_rights do 125 and 126 become exceptions; in a plain run a cwd that cannot be
    // entered comes back as status 126.
    if (drop_rights && r.status == 125) throw std::runtime_error("cannot become an unprivileged user");
    if (drop_rights && r.status == 126) throw std::runtime_error("the user nobody cannot enter " + cwd);
    return r;
}

}  // namespace

std::map<std::string, std::string> base_environment() { return {{"PATH", "/usr/bin:/bin"}}; }

// Swaps the descriptor itself and not the FILE, so it also catches direct writes and the output of
// child processes. The flush comes first so that text printed earlier still goes to the real
// stream.
Capture::Capture(int stream) : stream_(stream) {
    std::fflush(nullptr);
    std::string tmpl = temp_base() + "/quilvex-capture-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) fail("mkstemp", tmpl);
    file_ = buf.data();
    // Keeps the real stream open under another number, for take to put back.
    saved_ = dup(stream);
    if (saved_ < 0 || dup2(fd, stream) < 0) fail("dup2", file_);
    ::close(fd);
}

// A capture that was not taken still gives the stream back and removes its file; the text is
// dropped.
Capture::~Capture() {
    if (saved_ >= 0) take();
}

// saved_ is -1 once the stream is restored, so a second call returns nothing and touches nothing.
std::string Capture::take() {
    if (saved_ < 0) return {};
    // Must come before the stream is put back, or text still buffered would reach the real stream
    // and be missing from the result.
    std::fflush(nullptr);
    dup2(saved_, stream_);
    ::close(saved_);
    saved_ = -1;
    std::string bytes = read_file(file_);
    ::unlink(file_.c_str());
    return bytes;
}

uint64_t free_bytes(const std::string& dir) {
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0) fail("statvfs", dir);
    // f_bavail leaves out the blocks kept for root, and f_frsize is its unit: 1000 blocks of 4096
    // bytes are 4096000.
    return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
}

bool same_file_system(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0) fail("stat", a);
    if (::stat(b.c_str(), &sb) != 0) fail("stat", b);
    return sa.st_dev == sb.st_dev;
}

std::string other_file_system() {
    const std::string shm = "/dev/shm";
    // An empty result means that there is no second file system to use; the caller must check for
    // it.
    return kind_of(shm) == Kind::Directory && !same_file_system(shm, temp_base()) ? shm : std::string();
}

// ends[0] is for reading and ends[1] for writing. Both are closed on exec, so a program started
// meanwhile does not keep the pipe open.
void make_pipe(intptr_t ends[2]) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) fail("pipe", "");
    ends[0] = p[0];
    ends[1] = p[1];
}

void close_native(intptr_t end) { ::close(int(end)); }

// The one descriptor is reader and writer at once, so a read on an empty pipe waits and does not
// report an end.
intptr_t make_fifo_handle(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) fail("mkfifo", path);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);  // O_RDWR: no wait for a writer
    if (fd < 0) fail("open", path);
    return fd;
}

// One write may take only part of the bytes, so the loop goes on from at. Empty bytes give true
// without a write.
bool write_native(intptr_t end, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = ::write(int(end), bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

// Reads once, so fewer than most bytes may come back. An empty result means the end or an error
// alike.
std::string read_native(intptr_t end, size_t most) {
    std::string buf(most, '\0');
    ssize_t n;
    do n = ::read(int(end), buf.data(), most);
    while (n < 0 && errno == EINTR);
    buf.resize(n > 0 ? size_t(n) : 0);
    return buf;
}

bool can_send(Interruption, std::string*) { return true; }
// The same sum as in status_of, so that the two compare equal: CtrlC is 128 + 2 = 130, Terminate
// 143, Hangup 129.
int interrupted_status(Interruption how) { return 128 + signal_of(how); }
int killed_status() { return 128 + SIGKILL; }
void interrupt_self(Interruption how) { ::raise(signal_of(how)); }

std::vector<std::string> thread_ids() {
    std::vector<std::string> ids;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ids.push_back(e.path().filename().string());
    return ids;
}

// On Linux the first thread's id is the process id.
std::string main_thread_id() { return std::to_string(getpid()); }

// Counts how many of the three signals the thread blocks. Signal n is bit n - 1 of the hexadecimal
// SigBlk mask: SIGHUP 1, SIGINT 2, SIGTERM 4000. A mask of 4003 gives 3, and a thread that has
// gone gives 0.
int interruptions_held(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    uint64_t mask = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) mask = std::stoull(line.substr(7), nullptr, 16);
    int held = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (mask & (uint64_t(1) << (sig - 1))) ++held;
    return held;
}

struct Process::Impl {
    pid_t pid = -1;
    int report = -1;       // read end of the report pipe, -1 when none or at its end
    std::string reported;  // what came through it
    // Set once the child has been reaped. Until then status means nothing; afterwards waitpid must
    // not be called for pid again.
    bool waited = false;
    int status = -1;

    // What the pipe holds now (waiting up to ms for the first bytes).
    void drain(int ms) {
        while (report >= 0) {
            struct pollfd pfd = {report, POLLIN, 0};
            int r = poll(&pfd, 1, ms);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return;
            char buf[4096];
            ssize_t n = ::read(report, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // Nothing read means that every write end is closed. The descriptor goes, but what was
            // reported stays.
            if (n <= 0) {
                ::close(report);
                report = -1;
                return;
            }
            reported.append(buf, size_t(n));
            ms = 0;
        }
    }
};

// A child nobody waited for is killed and reaped, so that none outlives its test or stays a
// zombie. SIGKILL also ends one that pause has stopped.
Process::~Process() {
    if (!impl_) return;
    if (!impl_->waited) {
        ::kill(impl_->pid, SIGKILL);
        int st;
        waitpid(impl_->pid, &st, 0);
    }
    if (impl_->report >= 0) ::close(impl_->report);
    delete impl_;
}

void Process::interrupt(Interruption how) { ::kill(impl_->pid, signal_of(how)); }

void Process::kill() { ::kill(impl_->pid, SIGKILL); }

int Process::wait() {
    if (!impl_->waited) {
        int st = 0;
        while (waitpid(impl_->pid, &st, 0) < 0 && errno == EINTR) {
        }
        impl_->status = status_of(st);
        impl_->waited = true;
    }
    // Picks up what the child reported just before it ended.
    impl_->drain(0);
    return impl_->status;
}

// Tries once even with seconds at 0. The status found is kept for wait, which then does not wait
// again.
bool Process::ended_within(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!impl_->waited) {
        int st = 0;
        if (waitpid(impl_->pid, &st, WNOHANG) == impl_->pid) {
            impl_->status = status_of(st);
            impl_->waited = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Paces the loop while a report pipe is open, and empties it, so that a child held up by a
        // full pipe can go on and end.
        impl_->drain(1);
    }
    return true;
}

std::string Process::report() {
    impl_->drain(0);
    return impl_->reported;
}

// Searches everything gathered so far, so text that arrived before the call or split over two
// reads is found. Once the pipe has ended nothing more can come, and the answer is false without
// waiting out the time.
bool Process::report_holds(const std::string& text, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        impl_->drain(5);
        if (impl_->reported.find(text) != std::string::npos) return true;
        if (impl_->report < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    }
}

// Asleep in the kernel: state S in /proc/<pid>/stat.
void Process::wait_blocked() {
    // After five seconds it returns all the same and does not tell the caller which of the two
    // happened.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(impl_->pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program's name stands in parentheses and may itself hold spaces or a ")", so the
        // last one is sought: in "12 (a b) S 1" the state is two places after it.
        size_t close_paren = line.rfind(')');
        if (close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] == 'S')
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Process::pause() { ::kill(impl_->pid, SIGSTOP); }
intptr_t Process::native() const { return impl_->pid; }

// Matches by prefix: a directory finds a file open below it, and a removed file's " (deleted)"
// does no harm to the match. A descriptor closed meanwhile gives an empty target and is passed
// over.
std::string Process::open_file(const std::string& path) {
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(impl_->pid) + "/fd", ec)) {
        std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (target.rfind(path, 0) == 0) return target;
    }
    return "";
}

// Returns without waiting. A failure in the child to open its files, enter cwd or start the
// program shows only later, as status 127 or 126 from wait.
Process start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::map<std::string, std::string>& env, const std::string& out_file, bool) {
    ExecVectors vec(program, args, env);
    std::vector<char*>& argv = vec.argv;
    std::vector<char*>& envp = vec.envp;
    pid_t pid = fork();
    if (pid < 0) fail("fork", program);
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        // Opened before chdir, so a relative out_file counts from the test's working directory and
        // not from cwd.
        int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both streams share one open file and so one write position; neither overwrites the
        // other.
        if (in < 0 || fd < 0 || dup2(in, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    auto* impl = new Process::Impl;
    impl->pid = pid;
    return Process(impl);
}

namespace {

// A static inside the function is built on first use, so register_child works from initializers of
// globals in any order.
std::map<std::string, ChildBody>& child_bodies() {
    static std::map<std::string, ChildBody> bodies;
    return bodies;
}

}  // namespace

// The result lets a global's initializer make the call, before main. A name given twice keeps the
// later body.
bool register_child(const char* name, ChildBody body) {
    child_bodies()[name] = body;
    return true;
}

// The body runs in a forked copy of the test process with no new program started, so it sees the
// memory as it was at the fork. An unknown name throws before anything is created.
Process start_child(const std::string& name, const std::vector<std::string>& params,
                    const std::vector<std::string>&) {
    auto it = child_bodies().find(name);
    if (it == child_bodies().end()) throw std::runtime_error("no child body " + name);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) fail("pipe", "");
    pid_t pid = fork();
    if (pid < 0) fail("fork", "");
    if (pid == 0) {
        ::close(p[0]);
        report_fd = p[1];
        it->second(params);
        // Skips exit handlers and stdio buffers, so text the body printed without flushing is
        // lost; report writes straight to the pipe.
        _exit(0);
    }
    ::close(p[1]);
    auto* impl = new Process::Impl;
    impl->pid = pid;
    // Impl owns the read end from here. The parent has closed its write end, so drain sees the
    // pipe end when the child does.
    impl->report = p[0];
    return Process(impl);
}

// Nothing to do: start_child calls the body right after fork, without running the test program
// again.
void run_child_if_asked() {}

// For use inside a child body only: elsewhere report_fd is -1, the write fails and the process
// ends with status 90.
void report(const std::string& line) {
    if (!write_native(report_fd, line + "\n")) _exit(90);
}

void begin_test() {}

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

// On Linux stdio treats text and binary streams alike.
void binary_stdio() {}

// Changes only the text, for an absolute path: "/tmp/a" becomes "C:\tmp\a".
std::string dos_path(const std::string& host) {
    std::string s = "C:" + host;
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

bool utf8_to_cp932(const std::string& utf8, std::string* cp932) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == (iconv_t)-1) throw std::runtime_error("iconv has no CP932");
    // Room enough for any input: CP932 takes at most two bytes for a character, and UTF-8 at least
    // one.
    std::string in = utf8, out(utf8.size() * 2 + 16, '\0');
    char* ip = in.data();
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // Broken UTF-8 and a character CP932 lacks both end here, with *cp932 untouched.
    if (r == (size_t)-1) return false;
    // ol is the room left over: for "abc" 22 bytes were set aside, 19 remain, and 3 are kept.
    out.resize(out.size() - ol);
    *cp932 = out;
    return true;
}

std::string null_device() { return "C:\\dev\\null"; }

// The device on which every write fails for lack of space, in the form dos_path gives.
std::string full_device() { return "C:\\dev\\full"; }

// Puts a directory under the same descriptor number; reading a directory fails with EISDIR, while
// the holder goes on using native as before.
bool make_reads_fail(intptr_t native) {
    int dir = ::open(temp_base().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) fail("open", temp_base());
    int r = ::dup2(dir, int(native));
    ::close(dir);
    return r >= 0;
}

// Overwrites in place without cutting the file; an offset past the end leaves zeros in the gap.
// The file must exist, and a partial write counts as a failure.
void write_at(const std::string& path, uint64_t offset, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail("open", path);
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), off_t(offset));
    ::close(fd);
    if (n != ssize_t(bytes.size())) fail("pwrite", path);
}

std::string system_message(int code) { return std::strerror(code); }

namespace {

bool write_small_file(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // A single write, as the kernel requires for the id maps under /proc.
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    // close stands first in the condition so that it runs even when the write failed.
    return ::close(fd) == 0 && ok;
}

// A mount namespace of this process's own: as root directly, otherwise
// inside a user namespace of its own.
std::string own_mount_namespace() {
    if (::unshare(CLONE_NEWNS) == 0) return "";
    // Read before unshare: in a new user namespace without a map the process no longer sees its
    // own ids.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // An ordinary user may write gid_map only after setgroups is denied. A map such as "0 1000 1"
    // makes the outer user 1000 user 0 inside, for that one id.
    if (!write_small_file("/proc/self/setgroups", "deny") ||
        !write_small_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_small_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return "cannot map the user namespace";
    return "";
}

}  // namespace

// Changes the calling process for good, as nothing here undoes the mount, so it belongs in a
// process that can be given up, such as a child. Empty means success, other text the reason. An
// ordinary user's process must have a single thread, or the user namespace is refused.
std::string mount_full_file_system(const std::string& dir) {
    std::string cannot = own_mount_namespace();
    if (!cannot.empty()) return cannot;
    // Must come before the tmpfs mount: where mounts are shared, the new one would otherwise
    // spread to the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mount private: ") + std::strerror(errno);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") != 0)
        return std::string("mount tmpfs: ") + std::strerror(errno);
    int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return "filler";
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    // The filler loop stops at any error, so the free space is checked before the disk is called
    // full.
    struct statvfs fs;
    if (::statvfs(dir.c_str(), &fs) != 0 || fs.f_bavail != 0) return "the file system did not fill up";
    return "";
}

namespace {

// A forked child starts with as much resident memory as its parent holds at
// that moment, and the kernel counts that in the child's peak. So the
// program is started from a fresh, small process: the test program run
// again with MEASURE_RUN naming the run ("program\ndirectory\nargument\n..."),
// which forks the program before anything else and writes its status and
// peak resident set in KB to standard output.
const char MEASURE_RUN[] = "QUILVEX_TEST_MEASURE";

// Runs before main, as the initializer of a global. Without a request it just returns false; with
// one, every path ends in _exit and main is never reached.
[[maybe_unused]] const bool measure_helper = [] {
    const char* request = std::getenv(MEASURE_RUN);
    if (!request) return false;
    std::vector<std::string> parts;
    // Cuts the request at its newlines: a program, a directory and one argument make three parts.
    for (const char* p = request; *p;) {
        const char* nl = std::strchr(p, '\n');
        if (!nl) nl = p + std::strlen(p);
        parts.emplace_back(p, nl);
        p = *nl ? nl + 1 : nl;
    }
    if (parts.size() < 2) _exit(2);
    std::vector<char*> argv;
    argv.push_back(parts[0].data());
    // parts[1] is the directory, so the arguments begin at 2.
    for (size_t i = 2; i < parts.size(); ++i) argv.push_back(parts[i].data());
    argv.push_back(nullptr);
    std::vector<char*> envp;  // the environment given, less the run's name
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, MEASURE_RUN, std::strlen(MEASURE_RUN)) != 0) envp.push_back(*e);
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(parts[1].c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int st = 0;
    struct rusage ru {};
    if (pid < 0 || wait4(pid, &st, 0, &ru) != pid) _exit(2);
    char line[64];
    // The program's own status, 126 or 127 included, travels in this line; the helper's exit
    // status tells only whether the measuring worked.
    int n = std::snprintf(line, sizeof line, "%d %ld\n", status_of(st), ru.ru_maxrss);
    if (::write(1, line, static_cast<size_t>(n)) != n) _exit(2);
    _exit(0);
}();

}  // namespace

long peak_memory_kb(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const std::map<std::string, std::string>& env, int* status, std::string* why) {
    std::string request = program + "\n" + cwd;
    for (auto& a : args) request += "\n" + a;
    std::map<std::string, std::string> e = env;
    e[MEASURE_RUN] = request;
    // /proc/self/exe is the test program itself, whatever its path or the working directory.
    RunResult r = run("/proc/self/exe", {}, cwd, e);
    long rss = -1;
    // A program that ends with an error is still measured, with its status in *status; -1 comes
    // back only when the helper failed or its line cannot be read.
    if (r.status != 0 || std::sscanf(r.out.c_str(), "%d %ld", status, &rss) != 2) {
        *why = "the measuring run failed: " + r.err;
        return -1;
    }
    return rss;
}

// Gives the program a pseudo-terminal as its console and collects in *shown what reaches it. With
// an out_file both streams go there, and *shown holds only what the program writes to the terminal
// itself.
bool run_in_console(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const std::map<std::string, std::string>& env, unsigned, const std::string& out_file,
                    RunResult* result, std::string* shown, std::string*) {
    // O_NOCTTY keeps the new terminal from becoming the test's own.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("posix_openpt", "");
    std::string slave_name = ptsname(master);
    ExecVectors vec(program, args, env);
    std::vector<char*>& argv = vec.argv;
    std::vector<char*>& envp = vec.envp;
    pid_t pid = fork();
    if (pid < 0) fail("fork", program);
    if (pid == 0) {
        ::setsid();
        int slave = ::open(slave_name.c_str(), O_RDWR);
        // Only a session leader without a terminal can take one, hence setsid first; after this
        // the program's /dev/tty is this terminal.
        if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) _exit(127);
        struct termios t;
        if (tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);  // the bytes as they are written: no LF made CR LF
            tcsetattr(slave, TCSANOW, &t);
        }
        int out = slave;
        if (!out_file.empty()) out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    shown->clear();
    char buf[4096];
    for (;;) {
        // Read to the end before waitpid: a program that fills the terminal's buffer would
        // otherwise block and never end.
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once the terminal's last user has gone
        shown->append(buf, size_t(n));
    }
    ::close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    *result = RunResult();
    result->status = status_of(st);
    // Read after the program has ended, so the file is complete; it holds both streams, and
    // result->err stays empty.
    if (!out_file.empty()) result->out = read_file(out_file);
    return true;
}

// Linux has no Explorer: the program never waits for a key there.
bool run_from_explorer(const std::string&, const std::vector<std::string>&, const std::string&,
                       const std::map<std::string, std::string>&, ExplorerStart, const std::string&,
                       const std::string&, ExplorerRun*, std::string* why) {
    *why = "Linux has no Explorer: the program never waits for a key there";
    return false;
}

}  // namespace test_host
