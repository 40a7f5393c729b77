/*
 * Gives the end-to-end tests a temporary directory, ways to run the program in it, and the code
 * page 932 texts to compare with. The run functions build the child's environment from the same
 * defaults and hand over to test_host, which does the platform's part. Except for the release run,
 * the caller's variables also decide which of two binaries is started. Expected texts are written
 * as UTF-8 and converted here, failing loudly when a character has no agreed encoding.
 */
#include "e2e/run_helper.h"

#include <stdexcept>

TempDir::TempDir(const std::string& stem) : path_(test_host::make_temp_dir(stem)) {}

// The whole tree goes with the object, so it must outlive every run that works in it.
TempDir::~TempDir() { test_host::remove_tree(path_); }

void TempDir::write(const std::string& rel, const std::string& bytes) const {
    std::string p = at(rel);
    // Missing parent directories are made first: for "a/b/c.txt" that is "a/b". A name without a
    // slash needs none.
    size_t cut = rel.find_last_of('/');
    if (cut != std::string::npos) test_host::make_dirs(at(rel.substr(0, cut)));
    test_host::write_file(p, bytes);
}

std::string TempDir::read(const std::string& rel) const { return test_host::read_file(at(rel)); }

bool TempDir::exists(const std::string& rel) const {
    return test_host::kind_of(at(rel)) != test_host::Kind::None;
}

std::vector<std::string> TempDir::list(const std::string& rel) const {
    return test_host::list_dir(rel.empty() ? path_ : at(rel));
}

void TempDir::mkdir(const std::string& rel) const { test_host::make_dirs(at(rel)); }

std::map<std::string, std::string> quilvex_environment(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> e = test_host::base_environment();
    e["LC_ALL"] = "C";
    e["QUILVEX_CHARSET"] = "CP932";
    for (auto& [k, v] : env) {
        // An empty value removes the variable, even a default such as LC_ALL; only VMTMP can be
        // handed over set but empty.
        if (v.empty() && k != "VMTMP")
            e.erase(k);
        else
            e[k] = v;
    }
    return e;
}

// One non-empty variable whose name starts with QUILVEX_TEST_ selects the test host binary. An
// empty one doesn't count, in line with quilvex_environment, which removes it.
const char* quilvex_binary(const std::map<std::string, std::string>& env) {
    for (const auto& [name, value] : env)
        if (name.rfind("QUILVEX_TEST_", 0) == 0 && !value.empty()) return QUILVEX_TESTHOST;
    return QUILVEX_BIN;
}

RunResult run_quilvex(const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env) {
    return test_host::run(quilvex_binary(env), args, cwd, quilvex_environment(env));
}

RunResult run_release(const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env) {
    return test_host::run(QUILVEX_BIN, args, cwd, quilvex_environment(env));
}

RunResult run_quilvex_unprivileged(const std::vector<std::string>& args, const std::string& cwd,
                                   const std::map<std::string, std::string>& env) {
    return test_host::run_unprivileged(quilvex_binary(env), args, cwd, quilvex_environment(env));
}

test_host::Process start_quilvex(const std::vector<std::string>& args, const std::string& cwd,
                                 const std::string& out_file, const std::map<std::string, std::string>& env,
                                 bool interruptible) {
    return test_host::start(quilvex_binary(env), args, cwd, quilvex_environment(env), out_file, interruptible);
}

namespace {

// Characters that glibc's CP932 encodes and Windows code page 932 does not
// (or encodes elsewhere): the signs ¢ £ ¥ ¬, the dashes and lines — ‖ ‾ −,
// and the wave dash 〜. (Code page 932's own forms of these are the
// full-width ￠ ￡ ￥ ￢, ― ∥ ￣ －, ～.)
const char32_t DISPUTED[] = {0x00A2, 0x00A3, 0x00A5, 0x00AC, 0x2014, 0x2016, 0x203E, 0x2212, 0x301C};

// The code points of a UTF-8 text; a malformed sequence gives U+FFFD.
std::u32string code_points(const std::string& s) {
    std::u32string cps;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The leading bits give the length: 0xE2 >> 4 is 14, so three bytes. A stray continuation
        // byte gives 0.
        int len = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            cps.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload, and each further byte adds six bits: E2 88 92
        // goes 0x2, 0x88, 0x2212.
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (int k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        cps.push_back(cp);
        i += len;
    }
    return cps;
}

}  // namespace

std::string cp932(const std::string& utf8) {
    // Checked before converting, so a disputed character fails the test on every host instead of
    // giving different bytes on each.
    for (char32_t cp : code_points(utf8))
        for (char32_t d : DISPUTED)
            if (cp == d) throw std::runtime_error("mapped differently on Linux and Windows: " + utf8);
    std::string out;
    if (!test_host::utf8_to_cp932(utf8, &out)) throw std::runtime_error("not convertible to CP932: " + utf8);
    return out;
}

std::string cp932_console(const std::string& utf8) {
    std::string s = cp932(utf8), r;
    for (char c : s) {
        // Working on bytes is sound because a code page 932 trail byte is never 0x0A. A lone CR,
        // as after a percentage, stays as it is.
        if (c == '\n') r += '\r';
        r += c;
    }
    return r;
}
