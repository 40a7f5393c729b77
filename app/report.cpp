// The report of a run (-L). Its facts come from what the scan left: the
// room and the presence of every number (app/rooms.h, bounded by the
// numbers' five digits), the first near-miss header lines and their count,
// and the bytes after the Ctrl-Z. Nothing of it is gathered per message
// beyond what the rooms need, so -L costs only the writing of the report.
#include "app/report.h"

#include <cstring>

#include "app/console_texts.h"
#include "app/join.h"
#include "app/msgindex.h"
#include "app/rooms.h"
#include "app/run_guard.h"
#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform/streams/textstream.h"

int16_t opt_report = 0;
char report_path[PATH_FIELD];
uint32_t near_miss_count = 0;
uint32_t near_miss_lines[REPORT_LIST_SHOWN];
uint16_t near_miss_parts[REPORT_LIST_SHOWN];

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

const char* const MSG_OPEN_REPORT = "ﾚﾎﾟｰﾄﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
const char* const MSG_BAD_REPORT = "ﾚﾎﾟｰﾄﾌｧｲﾙ名の指定がおかしい(%s)";
const char* const MSG_SAME_AS_INPUT = "入力ﾌｧｲﾙと同じﾌｧｲﾙは指定できません(%s)";
const char* const MSG_WRITE_REPORT = "ﾚﾎﾟｰﾄﾌｧｲﾙ書き込みｴﾗｰ!(%s)";

// The lines of the report; labels padded to one width in code page 932 bytes.
const char* const R_TITLE = "★ ﾚﾎﾟｰﾄ\n";
const char* const R_INPUT = " 入力ﾌｧｲﾙ             : %s\n";
const char* const R_JOINED_INPUT = " 入力ﾌｧｲﾙ             : %s (%lu件)\n";  // -J: messages kept from it
const char* const R_OUTPUT = " 出力ﾌｧｲﾙ             : %s\n";
const char* const R_WRITTEN = " 書き込んだﾒｯｾｰｼﾞ     : %lu件\n";
const char* const R_LEFT_OUT = " 省いた古いｺﾋﾟｰ       : %lu件\n";
const char* const R_RANGE = " 番号の範囲           : #%05ld～#%05ld\n";
const char* const R_MISSING = " 欠番                 : %lu件 (%lu箇所)\n";
const char* const R_NEAR_MISS = " ﾍｯﾀﾞに似た行         : %lu行\n";
const char* const R_ROOMS = " 会議室               : %lu室\n";
const char* const R_ROOMS_AT_LEAST = " 会議室               : %lu室以上\n";
const char* const R_SEVERAL = " 複数の会議室の番号   : %lu件 (%lu箇所)\n";
const char* const R_AFTER_EOF = " ﾌｧｲﾙ終端(1Ah)以降    : %ldﾊﾞｲﾄ\n";
const char* const R_NONE = "なし";
const char* const R_NONE_LINE = "%.*s%s\n";  // a label's line with "なし" for its value
const char* const R_ONE = "     #%05ld\n";
const char* const R_SPAN = "     #%05ld～#%05ld\n";
const char* const R_LINE_AT = "     %lu行目\n";
const char* const R_LINE_IN = "     %s %lu行目\n";  // -J: the line of that input
const char* const R_MORE_PLACES = "     ほか%lu箇所\n";
const char* const R_MORE_LINES = "     ほか%lu行\n";
const char* const R_ROOM = "     %s : %lu件\n";
const char* const R_NO_ROOM = "     (会議室の見出しの前) : %lu件\n";
const char* const R_OTHER_ROOMS = "     (%u室目以降の会議室) : %lu件\n";

TextStream* report_stream = nullptr;  // the report file while it is written; null: the console
int report_handle = -1;               // the report file, open from before the scan
int report_created = 0;               // this run created the file
int report_cut = 0;                   // this run has begun to write over it

void emit(const char* text) {
    if (report_stream)
        ts_puts(text, report_stream);
    else
        con_out(text);
}

// A label's line whose value is "なし": the label as the format has it, up to its "%".
void emit_none(const char* format_utf8) {
    const char* format = sjis(format_utf8);
    const char* at = std::strchr(format, '%');
    emit(msg_format(sjis(R_NONE_LINE), static_cast<int>(at - format), format, sjis(R_NONE)));
}

// The stretches of numbers in [low, high] for which pick is 1.
struct Spans {
    uint32_t numbers;  // numbers picked
    uint32_t spans;    // stretches of them
};

template <typename Pick>
Spans count_spans(int32_t low, int32_t high, Pick pick) {
    Spans s{0, 0};
    int in = 0;
    for (int32_t n = low; n <= high; ++n) {
        int p = pick(n);
        if (p) s.numbers++;
        if (p && !in) s.spans++;
        in = p;
    }
    return s;
}

// The stretches listed, all of them into a file, the first REPORT_LIST_SHOWN
// on the console and then how many more.
template <typename Pick>
void emit_spans(int32_t low, int32_t high, uint32_t spans, Pick pick) {
    uint32_t shown = 0;
    uint32_t limit = report_stream ? spans : REPORT_LIST_SHOWN;
    for (int32_t n = low; n <= high && shown < limit; ++n) {
        if (!pick(n) || (n > low && pick(n - 1))) continue;
        int32_t last = n;
        while (last < high && pick(last + 1)) ++last;
        if (last == n)
            emit(msg_format(sjis(R_ONE), static_cast<long>(n)));
        else
            emit(msg_format(sjis(R_SPAN), static_cast<long>(n), static_cast<long>(last)));
        ++shown;
        n = last;
    }
    if (shown < spans) emit(msg_format(sjis(R_MORE_PLACES), static_cast<unsigned long>(spans - shown)));
}

void emit_numbers() {
    int32_t low = 0;
    while (low < NUMBER_LIMIT && number_room[low] == ROOM_UNSEEN) ++low;
    int32_t high = NUMBER_LIMIT - 1;
    while (high > low && number_room[high] == ROOM_UNSEEN) --high;
    uint32_t written = 0;
    for (int32_t n = low; n <= high; ++n) written += number_room[n] != ROOM_UNSEEN;
    emit(msg_format(sjis(R_WRITTEN), static_cast<unsigned long>(written)));
    emit(msg_format(sjis(R_LEFT_OUT), static_cast<unsigned long>(entry_count - written)));
    emit(msg_format(sjis(R_RANGE), static_cast<long>(low), static_cast<long>(high)));

    auto missing = [](int32_t n) { return number_room[n] == ROOM_UNSEEN ? 1 : 0; };
    Spans gaps = count_spans(low, high, missing);
    if (gaps.spans == 0) {
        emit_none(R_MISSING);
    } else {
        emit(msg_format(sjis(R_MISSING), static_cast<unsigned long>(gaps.numbers),
                        static_cast<unsigned long>(gaps.spans)));
        emit_spans(low, high, gaps.spans, missing);
    }
}

void emit_near_misses() {
    if (near_miss_count == 0) {
        emit_none(R_NEAR_MISS);
        return;
    }
    emit(msg_format(sjis(R_NEAR_MISS), static_cast<unsigned long>(near_miss_count)));
    uint32_t listed = near_miss_count < REPORT_LIST_SHOWN ? near_miss_count : REPORT_LIST_SHOWN;
    for (uint32_t i = 0; i < listed; ++i) {
        auto line = static_cast<unsigned long>(near_miss_lines[i]);
        if (opt_join)
            emit(msg_format(sjis(R_LINE_IN), join_inputs[near_miss_parts[i]].file.path, line));
        else
            emit(msg_format(sjis(R_LINE_AT), line));
    }
    if (listed < near_miss_count)
        emit(msg_format(sjis(R_MORE_LINES), static_cast<unsigned long>(near_miss_count - listed)));
}

void emit_rooms() {
    unsigned long named = room_count - ROOM_FIRST;
    if (named == 0) {
        emit_none(R_ROOMS);
    } else {
        // Past the rooms kept by name, the rest are counted as one.
        emit(msg_format(sjis(room_count > ROOM_OTHERS ? R_ROOMS_AT_LEAST : R_ROOMS), named));
        for (uint16_t id = ROOM_FIRST; id < room_count && id < ROOM_OTHERS; ++id)
            emit(msg_format(sjis(R_ROOM), rooms[id].name, static_cast<unsigned long>(rooms[id].messages)));
        if (room_count > ROOM_OTHERS)
            emit(msg_format(sjis(R_OTHER_ROOMS), static_cast<unsigned>(ROOM_NAMES_MAX + 1),
                            static_cast<unsigned long>(rooms[ROOM_OTHERS].messages)));
    }
    if (named != 0 && rooms[ROOM_NONE].messages != 0)
        emit(msg_format(sjis(R_NO_ROOM), static_cast<unsigned long>(rooms[ROOM_NONE].messages)));
    if (named < 2) return;
    auto several = [](int32_t n) { return number_room[n] == ROOM_SEVERAL ? 1 : 0; };
    Spans shared = count_spans(0, NUMBER_LIMIT - 1, several);
    if (shared.spans == 0) {
        emit_none(R_SEVERAL);
        return;
    }
    emit(msg_format(sjis(R_SEVERAL), static_cast<unsigned long>(shared.numbers),
                    static_cast<unsigned long>(shared.spans)));
    emit_spans(0, NUMBER_LIMIT - 1, shared.spans, several);
}

void emit_report() {
    emit(sjis(R_TITLE));
    if (opt_join) {
        join_count_kept();
        for (uint16_t k = 0; k < join_count; ++k)
            emit(msg_format(sjis(R_JOINED_INPUT), join_inputs[k].file.path,
                            static_cast<unsigned long>(join_inputs[k].kept)));
    } else {
        emit(msg_format(sjis(R_INPUT), input_file.path));
    }
    emit(msg_format(sjis(R_OUTPUT), output_file.path));
    emit_numbers();
    emit_near_misses();
    emit_rooms();
    if (text_after_eof > 0) emit(msg_format(sjis(R_AFTER_EOF), static_cast<long>(text_after_eof)));
}

int report_error(const char* message_utf8, const char* path) {
    show_usage(msg_format(sjis(message_utf8), path));
    return EXIT_FAILED;
}

// The report must not be any file of the run: it is cut and written last,
// over whatever it names.
int names_run_file() {
    // The copy by the name it has now and by the work file's, which it may
    // take later; the backup, which a rename makes at the end.
    const char* files[] = {output_file.path, run_files.copy_made ? run_files.copy_path : nullptr,
                           run_files.copy_made ? work_file.path : nullptr, opt_backup ? backup_file.path : nullptr};
    for (const char* path : files)
        if (path && path[0] && dos_same_file(report_path, path)) return 1;
    return 0;
}

}  // namespace

int looks_like_header(const char* line) {
    int i = 0;
    while (i < 5 && line[i] >= '0' && line[i] <= '9') ++i;
    if (i < 3 || line[i] != '/') return 0;
    int j = i + 1;
    while (j - i - 1 < 5 && line[j] >= '0' && line[j] <= '9') ++j;
    return j - i - 1 >= 3;
}

void note_near_miss(uint16_t part, uint32_t line_number) {
    if (near_miss_count < REPORT_LIST_SHOWN) {
        near_miss_lines[near_miss_count] = line_number;
        near_miss_parts[near_miss_count] = part;
    }
    near_miss_count++;
}

int open_report() {
    if (!opt_report || !report_path[0]) return EXIT_OK;
    // Told apart before the open, which a host may refuse for a file the run
    // holds, and again once a file that was not there has been made.
    if (run_files.input >= 0 && dos_same_file_handle(run_files.input, report_path))
        return report_error(MSG_SAME_AS_INPUT, report_path);
    for (uint16_t k = 0; k < join_count; ++k)
        if (join_inputs[k].handle >= 0 && dos_same_file_handle(join_inputs[k].handle, report_path))
            return report_error(MSG_SAME_AS_INPUT, report_path);
    if (names_run_file()) return report_error(MSG_BAD_REPORT, report_path);
    int handle = dos_open(report_path, DOS_WRITE);
    int created = 0;
    if (handle < 0 && dos_last_error() == DOSERR_FILE_NOT_FOUND) {
        handle = dos_create(report_path);
        created = 1;
    }
    if (handle < 0) return report_error(MSG_OPEN_REPORT, report_path);
    report_handle = handle;
    report_created = created;
    if (created && names_run_file()) {
        report_abandon();
        return report_error(MSG_BAD_REPORT, report_path);
    }
    return EXIT_OK;
}

int write_report() {
    if (!opt_report) return EXIT_OK;
    if (!report_path[0]) {
        emit_report();
        con_flush();
        return EXIT_OK;
    }
    report_cut = 1;
    report_stream = ts_attach(report_handle, "w");
    int failed = report_stream == nullptr;
    if (!failed) {
        emit_report();
        int32_t length = ts_tell(report_stream);
        failed = ts_error(report_stream) != 0 || length < 0;
        if (ts_detach(report_stream) != 0) failed = 1;
        report_stream = nullptr;
        if (!failed && dos_truncate(report_handle, length) != 0) failed = 1;
    }
    if (!failed && dos_close(report_handle) != 0) failed = 1;
    else if (failed) dos_close(report_handle);
    report_handle = -1;
    if (failed) {
        dos_delete(report_path);
        report_created = report_cut = 0;
        return report_error(MSG_WRITE_REPORT, report_path);
    }
    report_created = report_cut = 0;
    return EXIT_OK;
}

void report_abandon() {
    if (report_handle < 0) return;
    dos_close(report_handle);
    report_handle = -1;
    if (report_created || report_cut) dos_delete(report_path);
    report_created = report_cut = 0;
}
