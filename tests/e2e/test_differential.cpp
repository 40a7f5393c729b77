// Random logs end to end: the real binary sorts each in the three modes, and
// every result is compared byte for byte with what a small model of the rules,
// written here, says the sorted log is, the files left and the console too.
#include "e2e/run_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t kRead = 4223;  // bytes of one read of a line
constexpr size_t kConferenceKeep = 81;

// ---- the model -------------------------------------------------------------

// The log as reads deliver it: the file up to its first Ctrl-Z, without CRs,
// cut into lines ending in LF and each line into pieces of at most one read.
struct Piece {
    std::string text;
    bool ended;  // its line is ended by a LF before the end of the text
    bool first;  // the first piece of its line: only such a piece can be a header
};

std::vector<Piece> pieces_of(const std::string& file) {
    std::string text = file.substr(0, file.find('\x1a'));
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    std::vector<Piece> pieces;
    for (size_t at = 0; at < text.size();) {
        size_t lf = text.find('\n', at);
        bool ended = lf != std::string::npos;
        size_t end = ended ? lf + 1 : text.size();
        for (size_t line = at; at < end; at += std::min(kRead, end - at))
            pieces.push_back({text.substr(at, std::min(kRead, end - at)), ended, at == line});
    }
    return pieces;
}

bool is_header(const std::string& piece) {
    static const std::regex layout(
        "([0-9]{3}/[0-9]{3}   |[0-9]{5}/[0-9]{5} )([A-Za-z]{3}[0-9]{5}|\\*{8}) ");
    return std::regex_search(piece, layout, std::regex_constants::match_continuous);
}

bool is_conference(const std::string& piece) {
    return piece.rfind("- ", 0) == 0 && piece.find("MES(") != std::string::npos;
}

bool sjis_lead(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 0x81 && u <= 0x9f) || (u >= 0xe0 && u <= 0xfc);
}

// The conference line as kept: its first 81 bytes, or 80 when the 81st is
// the first byte of a double-byte character.
std::string kept(const std::string& piece) {
    if (piece.size() <= kConferenceKeep) return piece;
    size_t n = 0;
    while (n < kConferenceKeep) {
        size_t width = sjis_lead(piece[n]) ? 2 : 1;
        if (n + width > kConferenceKeep) break;
        n += width;
    }
    return piece.substr(0, n);
}

struct Message {
    long number;
    size_t first, last;  // pieces [first, last)
};

// The bytes after the Ctrl-Z that ends the text, when any of them is not a
// Ctrl-Z: they are reported; else 0.
size_t bytes_after_text(const std::string& file) {
    size_t z = file.find('\x1a');
    if (z == std::string::npos || file.find_first_not_of('\x1a', z) == std::string::npos) return 0;
    return file.size() - z - 1;
}

// The room a conference line names: the text between "- " and the first
// "MES(", without the half- and full-width spaces at its ends, read
// character by character from its start.
std::string room_of(const std::string& piece) {
    size_t mark = piece.find("MES(", 2);
    std::string text = piece.substr(2, mark == std::string::npos ? 0 : mark - 2);
    std::vector<std::pair<size_t, size_t>> kept;  // characters that are not spaces
    for (size_t i = 0; i < text.size();) {
        size_t width = sjis_lead(text[i]) && i + 1 < text.size() ? 2 : 1;
        bool space = text[i] == ' ' || (width == 2 && text.compare(i, 2, "\x81\x40") == 0);
        if (!space) kept.push_back({i, width});
        i += width;
    }
    if (kept.empty()) return "";
    return text.substr(kept.front().first, kept.back().first + kept.back().second - kept.front().first);
}

// Numbers whose copies stand under two or more rooms (a copy before any
// conference line stands under none).
size_t room_overlaps(const std::string& file) {
    std::map<long, std::set<std::string>> rooms;
    bool in_room = false;
    std::string room;
    for (const Piece& p : pieces_of(file)) {
        if (p.first && is_header(p.text)) {
            if (in_room) rooms[std::stol(p.text)].insert(room);
        } else if (p.first && is_conference(p.text)) {
            room = room_of(p.text);
            in_room = true;
        }
    }
    size_t overlaps = 0;
    for (const auto& [number, names] : rooms) overlaps += names.size() > 1;
    return overlaps;
}

// The sorted log, or "" with found = false when the log holds no message.
std::string model(const std::string& file, bool& found) {
    std::vector<Piece> pieces = pieces_of(file);
    std::vector<Message> messages;
    std::string pending, conference;
    bool run = false;
    size_t pending_end = 0;
    for (size_t i = 0; i < pieces.size(); i++) {
        const std::string& p = pieces[i].text;
        if (pieces[i].first && is_header(p)) {
            run = false;
            if (!pending.empty()) conference = pending;
            if (!messages.empty()) messages.back().last = pending_end;
            messages.push_back({std::stol(p), i, pieces.size()});
            pending_end = i + 1;
        } else if (pieces[i].first && is_conference(p)) {
            pending = kept(p);
            if (!run) pending_end = i;
            run = true;
        } else {
            pending.clear();
            run = false;
            pending_end = i + 1;
        }
    }
    found = !messages.empty();
    // By number; of equal numbers the latest in the log, alone.
    std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) {
        return a.number != b.number ? a.number < b.number : a.first > b.first;
    });
    std::string out = conference;
    if (!out.empty() && out.back() != '\n') out += '\n';  // a cut header still ends its line
    for (size_t k = 0; k < messages.size(); k++) {
        if (k && messages[k].number == messages[k - 1].number) continue;
        for (size_t i = messages[k].first; i < messages[k].last; i++) {
            out += pieces[i].text;
            // The text's last line gets the line end that the file lacks.
            if (i + 1 == pieces.size() && !pieces[i].ended) out += '\n';
        }
    }
    std::string dos;
    for (char c : out) {
        if (c == '\n') dos += '\r';
        dos += c;
    }
    return dos;
}

// ---- the generator ---------------------------------------------------------

class LogMaker {
public:
    explicit LogMaker(uint32_t seed) : rng_(seed) {}

    std::string make() {
        long_layout_ = pick(0, 2);  // 0 short, 1 long, 2 both
        int line_ends = pick(0, 2);  // 0 CR LF, 1 LF, 2 mixed
        std::string log;
        int lines = pick(0, 40);
        for (int i = 0; i < lines; i++) {
            std::string line = make_line();
            if (pick(0, 30) == 0) line.insert(line.begin() + pick(0, static_cast<int>(line.size())), '\r');  // a stray CR
            bool crlf = line_ends == 0 || (line_ends == 2 && pick(0, 1));
            log += line;
            log += crlf ? "\r\n" : "\n";
        }
        if (!log.empty() && pick(0, 3) == 0) log.erase(log.find_last_not_of("\r\n") + 1);  // no final line end
        switch (pick(0, 9)) {  // what follows a Ctrl-Z
        case 0:  // another log joined on
            log += '\x1a';
            log += make_line();
            log += "\r\n";
            log += header();
            log += "\r\n";
            break;
        case 1:  // DOS padding
            log += std::string(static_cast<size_t>(pick(1, 130)), '\x1a');
            break;
        case 2:  // a little text, then padding
            log += '\x1a';
            log += text(2) + "x";
            log += std::string(static_cast<size_t>(pick(0, 3)), '\x1a');
            break;
        default:
            break;
        }
        return log;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::string digits(int n, long value) {
        std::string s = std::to_string(value);
        return std::string(n - std::min<int>(n, static_cast<int>(s.size())), '0') + s;
    }
    std::string user() {
        if (pick(0, 3) == 0) return "********";
        std::string u;
        for (int i = 0; i < 3; i++) u += static_cast<char>((pick(0, 1) ? 'A' : 'a') + pick(0, 25));
        return u + digits(5, pick(0, 99999));
    }
    std::string text(int max) {
        static const char* const words[] = {"abc", " ", "MES(", "\x82\xa0", "\x93\xfa\x96\x7b", "123/456",
                                            "- ", "\x83\x4d", "*", "xyz"};
        std::string t;
        int n = pick(0, max);
        for (int i = 0; i < n; i++) t += words[pick(0, 9)];
        return t;
    }
    // Double-byte characters (some with a second byte in the range of first
    // bytes) and half-width katakana.
    std::string kanji(int max) {
        static const char* const chars[] = {"\x82\xa0", "\x88\x9f", "\x81\x81", "\xe0\x40",
                                            "\x93\xfa", "\xb1", "c"};
        std::string t;
        int n = pick(1, max);
        for (int i = 0; i < n; i++) t += chars[pick(0, 6)];
        return t;
    }
    std::string header() {
        bool longer = long_layout_ == 1 || (long_layout_ == 2 && pick(0, 1));
        long number = pick(0, 25);
        if (longer) return digits(5, number) + "/" + digits(5, pick(0, 99999)) + " " + user() + " " + text(4);
        return digits(3, number) + "/" + digits(3, pick(0, 999)) + "   " + user() + " " + text(4);
    }
    std::string make_line() {
        switch (pick(0, 19)) {
        case 0: case 1: case 2: case 3: case 4: return header();
        case 5: case 6: return "- " + text(3) + "MES(" + digits(2, pick(0, 99)) + ")" + text(3);
        case 7: return "- MES(" + std::string(pick(70, 90), 'c') + text(6);  // about the kept length
        case 8: return "";
        case 9: {  // a near miss of a header
            std::string h = header();
            h[pick(0, 12)] = "x /*"[pick(0, 3)];
            return h;
        }
        case 10:
            if (pick(0, 3) == 0) return std::string(pick(4000, 9000), 'L') + text(3);  // longer than one read
            return text(8);
        case 11:  // header text where a read of a long line ends, or about there
            if (pick(0, 1) == 0) {
                size_t length = kRead * static_cast<size_t>(pick(1, 2)) + static_cast<size_t>(pick(0, 2)) - 1;
                std::string body(length, 'L');
                return body + (pick(0, 2) ? header() : "- MES(" + digits(2, pick(0, 99)) + ")" + text(2));
            }
            return text(12);
        case 12:  // a conference header longer than is kept, double-byte characters at the cut
            return "- MES(" + std::string(pick(64, 74), 'c') + kanji(12);
        default: return text(12);
        }
    }

    std::mt19937 rng_;
    int long_layout_ = 0;
};

// ---- the runs --------------------------------------------------------------

struct Mode {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> left;     // the directory afterwards
    std::vector<std::string> left_empty;  // ... when the log holds no message
    const char* sorted;                // the file holding the sorted log
    const char* former;                // the file holding the former log, or null
    bool work_file;                    // a work file, kept when text follows the Ctrl-Z or rooms overlap
};

// The work file kept when text follows the Ctrl-Z: named after its log.
const char* const WORK_FILE = "LOG.$$$";

// What a run under -S shows: the bytes after the Ctrl-Z, when they are
// reported, and where a work file that keeps them (or the copies of a number
// that another room's copy replaced) stands.
std::string console(size_t after, bool kept_work_file, const TempDir& dir) {
    std::string shown;
    if (after != 0)
        shown = cp932_console("ﾌｧｲﾙ終端(1Ah)以降の" + std::to_string(after) + "ﾊﾞｲﾄは処理していません\n");
    if (kept_work_file) {
        std::string path = test_host::dos_path(dir.path()) + "\\" + WORK_FILE;
        shown += cp932_console("元のﾛｸﾞは") + path + cp932_console("に残っています\n");
    }
    return shown;
}

TEST(Differential, RandomLogsInEveryMode) {
    const Mode modes[] = {
        {"new output file", {"-S", "LOG.TXT", "OUT.TXT"}, {"LOG.TXT", "OUT.TXT"}, {"LOG.TXT"}, "OUT.TXT",
         "LOG.TXT", false},
        {"in place with backup", {"-S", "-B", "LOG.TXT"}, {"LOG.BAK", "LOG.TXT"}, {"LOG.TXT"}, "LOG.TXT",
         "LOG.BAK", false},
        {"in place with work file", {"-S", "LOG.TXT"}, {"LOG.TXT"}, {"LOG.TXT"}, "LOG.TXT", nullptr, true},
    };
    LogMaker maker(7321);
    for (int round = 0; round < 300; round++) {
        const std::string log = maker.make();
        bool found = false;
        const std::string sorted = model(log, found);
        const size_t after = bytes_after_text(log);
        for (const Mode& m : modes) {
            SCOPED_TRACE("round " + std::to_string(round) + ", " + m.what);
            TempDir dir;
            dir.write("LOG.TXT", log);
            RunResult r = run_quilvex(m.args, dir.path());
            ASSERT_EQ(r.status, found ? 0 : 1) << r.out << r.err;
            const bool kept = found && m.work_file && (after != 0 || room_overlaps(log) != 0);
            EXPECT_EQ(r.out, console(after, kept, dir));
            std::vector<std::string> left = found ? m.left : m.left_empty;
            if (kept) {
                left.push_back(WORK_FILE);
                std::sort(left.begin(), left.end());
                EXPECT_EQ(dir.read(WORK_FILE), log);
            }
            EXPECT_EQ(dir.list(), left);
            if (!found) {
                EXPECT_EQ(dir.read("LOG.TXT"), log);
                continue;
            }
            ASSERT_EQ(dir.read(m.sorted), sorted);
            if (m.former) {
                EXPECT_EQ(dir.read(m.former), log);
            }
        }
    }
}

}  // namespace
