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
#include <ctime>
#include <filesystem>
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
void make_dirs(const std::string& path);                              // with every parent
void write_file(const std::string& path, const std::string& bytes);  // creates or truncates
std::string read_file(const std::string& path);
std::string join(const std::string& dir, const std::string& rel);  // '/' in rel: a separator
std::filesystem::path fs_path(const std::string& path);  // for the std::filesystem calls

enum class Kind { None, File, Directory, Link, Other };
Kind kind_of(const std::string& path);            // a link itself, never what it names
std::string link_target(const std::string& path);  // as stored in the link
std::vector<std::string> list_dir(const std::string& dir);  // names, in byte order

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
// What every program run by the tests is given of the host: PATH (the
// system's own directories), on Windows also SystemRoot.
std::map<std::string, std::string> base_environment();

// For the programs the tests run: the arguments (program name first), in the
// form above, and standard streams that pass bytes unchanged.
std::vector<std::string> program_arguments(int argc, char** argv);
void binary_stdio();

// The DOS path of a host path with the default drive table: on Linux drive
// C is the host root ("/tmp/x" is "C:\tmp\x"); on Windows a host path
// already is one ("/" turned into "\").
std::string dos_path(const std::string& host);

// The host's code page 932 form of a UTF-8 text (iconv's CP932 on Linux,
// Windows code page 932); false when a character has none.
bool utf8_to_cp932(const std::string& utf8, std::string* cp932);

}  // namespace test_host
