// The tests' host interface on Linux: POSIX calls on the bytes of each path.
#include "support/test_host.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_host {

namespace {

[[noreturn]] void fail(const std::string& call, const std::string& path) {
    throw std::runtime_error(call + " " + path + ": " + std::strerror(errno));
}

}  // namespace

std::string temp_base() {
    const char* base = std::getenv("TMPDIR");
    std::string dir = base && *base ? base : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string make_temp_dir(const std::string& stem) {
    std::string tmpl = temp_base() + "/" + stem + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) fail("mkdtemp", tmpl);
    char* real = realpath(buf.data(), nullptr);
    if (!real) fail("realpath", buf.data());
    std::string path = real;
    std::free(real);
    return path;
}

void remove_tree(const std::string& path) noexcept {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) fail("write", path);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) fail("read", path);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string join(const std::string& dir, const std::string& rel) { return dir + "/" + rel; }

std::filesystem::path fs_path(const std::string& path) { return path; }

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
    std::sort(names.begin(), names.end());
    return names;
}

void set_mtime(const std::string& path, std::time_t t) {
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
    copy.tm_isdst = -1;
    return std::mktime(&copy);
}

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

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::map<std::string, std::string>& env, const std::string& input) {
    std::vector<std::string> envs;
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);

    // A child that stops reading its input must not end the test with SIGPIPE.
    if (!input.empty()) ::signal(SIGPIPE, SIG_IGN);
    int inp[2] = {-1, -1}, outp[2], errp[2];
    if ((!input.empty() && pipe2(inp, O_CLOEXEC) != 0) || pipe2(outp, O_CLOEXEC) != 0 ||
        pipe2(errp, O_CLOEXEC) != 0)
        fail("pipe", program);
    pid_t pid = fork();
    if (pid < 0) fail("fork", program);
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        int in = input.empty() ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : inp[0];
        if (in < 0 || dup2(in, 0) < 0 || dup2(outp[1], 1) < 0 || dup2(errp[1], 2) < 0) _exit(127);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (!input.empty()) close(inp[0]);
    close(outp[1]);
    close(errp[1]);
    RunResult r;
    struct pollfd fds[3] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}, {inp[1], POLLOUT, 0}};
    if (!input.empty()) ::fcntl(inp[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    int open_fds = input.empty() ? 2 : 3;
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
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
    return r;
}

std::map<std::string, std::string> base_environment() { return {{"PATH", "/usr/bin:/bin"}}; }

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void binary_stdio() {}

std::string dos_path(const std::string& host) {
    std::string s = "C:" + host;
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

bool utf8_to_cp932(const std::string& utf8, std::string* cp932) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == (iconv_t)-1) throw std::runtime_error("iconv has no CP932");
    std::string in = utf8, out(utf8.size() * 2 + 16, '\0');
    char* ip = in.data();
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == (size_t)-1) return false;
    out.resize(out.size() - ol);
    *cp932 = out;
    return true;
}

}  // namespace test_host
