// Expectations shared by the end-to-end tests of the run driver: the exact
// console texts, DOS forms of host paths, DOS stamps of host files, and a
// snapshot of a directory to prove that a failed run changed nothing.
#pragma once
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "e2e/run_helper.h"

inline const char* const BANNER_U8 = "QUILVEX Version 1.00  会議室ﾛｸﾞ ｿｰﾄﾕｰﾃｨﾘﾃｨ\n\n";
// The project's one version, as CMakeLists.txt's project() gives it ("1.00"),
// or "" when it has none.
inline std::string project_version() {
    std::ifstream f(std::string(QUILVEX_SOURCE_DIR) + "/CMakeLists.txt");
    const std::string head = "project(quilvex VERSION ";
    for (std::string line; std::getline(f, line);)
        if (line.rfind(head, 0) == 0) return line.substr(head.size(), line.find(' ', head.size()) - head.size());
    return "";
}

inline const char* const USAGE_U8 =
    " 使用方法 : QUILVEX [ｵﾌﾟｼｮﾝ] 入力ﾌｧｲﾙ名 [出力ﾌｧｲﾙ名]\n"
    "\n"
    "               出力ﾌｧｲﾙ名を省略すると置き換え処理\n"
    "\n"
    "       ｵﾌﾟｼｮﾝ\n"
    "        -S                  ﾒｯｾｰｼﾞ表示抑制\n"
    "        -B[ﾊﾞｯｸｱｯﾌﾟ作成先]  ﾊﾞｯｸｱｯﾌﾟ作成\n"
    "        -W作業ﾃﾞｨﾚｸﾄﾘ指定   置き換え処理時に使用する\n"
    "                            ﾃﾞｨﾚｸﾄﾘの指定\n"
    "\n"
    "        -C                  入力ﾌｧｲﾙからﾀｲﾑｽﾀﾝﾌﾟをｺﾋﾟｰする\n"
    "        -Dyyyy/mm/dd        出力ﾌｧｲﾙの日付を指定値にする\n"
    "        -Thh:mm:ss          出力ﾌｧｲﾙの時間を指定値にする\n"
    "        -Rﾌｧｲﾙ名            指定ﾌｧｲﾙのﾀｲﾑｽﾀﾝﾌﾟをｺﾋﾟｰする\n"
    "\n";

// The usage text as the DOS console shows it: banner, "◆message◆" line
// (message already in code page 932), usage lines.
inline std::string usage_console(const std::string& message_cp932, bool banner = true,
                                 bool with_message = true) {
    std::string s = banner ? cp932_console(BANNER_U8) : "";
    if (with_message) s += cp932_console("◆") + message_cp932 + cp932_console("◆\n\n");
    return s + cp932_console(USAGE_U8);
}

// The DOS form of a host path (on Linux drive C is the host root; on Windows
// a host path already is one).
inline std::string dos_path(const std::string& host) { return test_host::dos_path(host); }

// A file name as the host holds it, and as a test gives it to a run in the
// CP932 charset (run_quilvex's): on Linux the code page 932 bytes
// themselves; on Windows the UTF-8 of its UTF-16 name. The program sees
// cp932(utf8) either way.
inline std::string host_name(const std::string& utf8) { return test_host::on_windows() ? utf8 : cp932(utf8); }

// "message(%s)" with %s replaced, in code page 932; quoted is already bytes.
inline std::string message(const std::string& format_u8, const std::string& quoted) {
    std::string f = cp932(format_u8);
    size_t at = f.find("%s");
    return f.substr(0, at) + quoted + f.substr(at + 2);
}

struct PackedStamp {
    uint16_t time;
    uint16_t date;
    bool operator==(const PackedStamp&) const = default;
};

inline PackedStamp pack_stamp(const std::tm& t) {
    return {static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2),
            static_cast<uint16_t>((t.tm_year + 1900 - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday)};
}

// The host mtime of a file as DOS packs it (local time); all ones when the
// file cannot be read.
inline PackedStamp dos_stamp_of(const std::string& host) {
    try {
        return pack_stamp(test_host::local_time(test_host::mtime(host)));
    } catch (const std::runtime_error&) {
        return {0xFFFF, 0xFFFF};
    }
}

inline PackedStamp make_stamp(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
    return pack_stamp(t);
}

// Sets a host file's mtime to a local date and time.
inline void set_mtime(const std::string& host, int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
    test_host::set_mtime(host, test_host::from_local(t));
}

// Every entry under a directory, named by its path from root with "/"
// between the names: regular files by their bytes (one that the test itself
// may not read, as an ordinary user, by a mark), symbolic links by their
// target, directories by a mark, anything else (a FIFO, a device) by another.
inline void snapshot_into(const std::string& dir, const std::string& prefix,
                          std::map<std::string, std::string>& files) {
    for (const std::string& name : test_host::list_dir(dir)) {
        std::string host = test_host::join(dir, name), rel = prefix + name;
        switch (test_host::kind_of(host)) {
        case test_host::Kind::Link: files[rel] = "-> " + test_host::link_target(host); break;
        case test_host::Kind::Directory:
            files[rel] = "<dir>";
            snapshot_into(host, rel + "/", files);
            break;
        case test_host::Kind::Other: files[rel] = "<other>"; break;
        default:
            try {
                files[rel] = test_host::read_file(host);
            } catch (const std::runtime_error&) {
                files[rel] = "<unreadable>";
            }
            break;
        }
    }
}

inline std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    snapshot_into(root, "", files);
    return files;
}

// A small log in code page 932 with CR LF: messages 2 and 1, in that order.
inline std::string small_log() {
    return cp932(
        "- 会議室 MES(1)\r\n"
        "002/002   ABC12345 二番目\r\n"
        "本文二\r\n"
        "001/002   ABC12345 一番目\r\n"
        "本文一\r\n");
}
inline std::string small_log_sorted() {
    return cp932(
        "- 会議室 MES(1)\r\n"
        "001/002   ABC12345 一番目\r\n"
        "本文一\r\n"
        "002/002   ABC12345 二番目\r\n"
        "本文二\r\n");
}
