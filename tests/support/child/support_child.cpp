// The program the test helpers' own tests run: it reports what it was given
// (arguments, environment, working directory, standard input) and writes
// and ends as it is told, through the same host interface the tests use.
//   support_child args ARG...        each ARG on a line of its own, in <>
//   support_child env NAME...        NAME=value, or NAME! when not set
//   support_child cwd                the working directory
//   support_child cat                standard input, copied to standard output
//   support_child end STATUS OUT ERR OUT and ERR (\n, \r, \0 and \x1A as
//                                    escapes) to the two streams; exit STATUS
//   support_child flood BYTES        BYTES bytes to each stream, in turns
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace {

std::string unescape(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            r += s[i];
            continue;
        }
        switch (s[++i]) {
        case 'n': r += '\n'; break;
        case 'r': r += '\r'; break;
        case '0': r += '\0'; break;
        case 'z': r += '\x1A'; break;
        default: r += s[i]; break;
        }
    }
    return r;
}

void put(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

}  // namespace

int main(int argc, char** argv) {
    test_host::binary_stdio();
    std::vector<std::string> args = test_host::program_arguments(argc, argv);
    if (args.size() < 2) return 2;
    const std::string& mode = args[1];
    if (mode == "args") {
        for (size_t i = 2; i < args.size(); ++i) put(stdout, "<" + args[i] + ">\n");
    } else if (mode == "env") {
        for (size_t i = 2; i < args.size(); ++i) {
            std::string v;
            put(stdout, test_host::get_env(args[i], &v) ? args[i] + "=" + v + "\n" : args[i] + "!\n");
        }
    } else if (mode == "cwd") {
        put(stdout, test_host::current_dir() + "\n");
    } else if (mode == "cat") {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) std::fwrite(buf, 1, n, stdout);
    } else if (mode == "end" && args.size() == 5) {
        put(stdout, unescape(args[3]));
        put(stderr, unescape(args[4]));
        std::fflush(nullptr);
        std::exit(std::atoi(args[2].c_str()));
    } else if (mode == "flood" && args.size() == 3) {
        long left = std::atol(args[2].c_str());
        const std::string out(4096, 'o'), err(4096, 'e');
        for (; left > 0; left -= 4096) {
            size_t n = left < 4096 ? size_t(left) : 4096;
            std::fwrite(out.data(), 1, n, stdout);
            std::fwrite(err.data(), 1, n, stderr);
        }
    } else {
        return 2;
    }
    return 0;
}
