// Runs the real binary from a child process that first changes what only a
// process of its own may change (its user, its mounts): prepare() runs in
// the child and gives "" to go on, or why it cannot; the run's result and
// what look() sees in the child at the end come back through a pipe.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/run_helper.h"

struct ChildRun {
    std::string cannot;  // why prepare() could not be done, or empty
    RunResult run;
    std::string seen;    // what look() gave
};

namespace child_run_detail {

inline void put(int fd, const std::string& s) {
    uint64_t n = s.size();
    if (::write(fd, &n, sizeof n) != sizeof n) _exit(3);
    for (size_t at = 0; at < s.size();) {
        ssize_t w = ::write(fd, s.data() + at, s.size() - at);
        if (w <= 0) _exit(3);
        at += size_t(w);
    }
}

inline bool get(int fd, std::string* s) {
    uint64_t n = 0;
    if (::read(fd, &n, sizeof n) != sizeof n) return false;
    s->assign(n, '\0');
    for (size_t at = 0; at < n;) {
        ssize_t r = ::read(fd, s->data() + at, n - at);
        if (r <= 0) return false;
        at += size_t(r);
    }
    return true;
}

}  // namespace child_run_detail

inline ChildRun run_in_child(const std::function<std::string()>& prepare, const std::vector<std::string>& args,
                             const std::string& cwd, const std::map<std::string, std::string>& env = {},
                             const std::function<std::string()>& look = {}) {
    using namespace child_run_detail;
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(fds[0]);
        std::string cannot = prepare();
        put(fds[1], cannot);
        if (cannot.empty()) {
            RunResult r = run_quilvex(args, cwd, env);
            put(fds[1], std::to_string(r.status));
            put(fds[1], r.out);
            put(fds[1], r.err);
            put(fds[1], look ? look() : std::string());
        }
        _exit(0);
    }
    ::close(fds[1]);
    ChildRun c;
    std::string status;
    bool ok = get(fds[0], &c.cannot);
    if (ok && c.cannot.empty())
        ok = get(fds[0], &status) && get(fds[0], &c.run.out) && get(fds[0], &c.run.err) && get(fds[0], &c.seen);
    ::close(fds[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (!ok || !WIFEXITED(st) || WEXITSTATUS(st) != 0) throw std::runtime_error("the child's run failed");
    if (c.cannot.empty()) c.run.status = std::stoi(status);
    return c;
}
