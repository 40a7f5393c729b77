// The log scan: reads the log once, line by line, builds the message index
// (one fixed 20-byte entry per message header, linked in log order) and keeps
// the conference header the output begins with. The copy of the log, when the
// log is to be replaced, is made byte for byte by the stream itself, so every
// offset of the index is valid in the copy as it is in the log.
#include <algorithm>
#include <cstring>
#include "app/cmdline.h"
#include "app/console_texts.h"
#include "app/scan.h"
#include "app/join.h"
#include "app/paths.h"
#include "app/report.h"
#include "app/rooms.h"
#include "platform/dos/console.h"

VmHandle entry_head = 0;
uint32_t entry_count = 0;
char pending_conference[CONFERENCE_FIELD];
char conference_header[CONFERENCE_FIELD];
char line_buffer[LINE_BUFFER_SIZE];
int16_t scan_aborted = 0;
int32_t text_after_eof = 0;
int16_t scan_too_big = 0;

namespace {

constexpr int CONFERENCE_KEEP = CONFERENCE_FIELD - 1;  // bytes of a conference line held
constexpr int USER_CODE_LEN = 8;

// Only ASCII counts: no byte of a Shift-JIS character is a digit or a letter.
int is_digit(char c) { return c >= '0' && c <= '9'; }
int is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Three letters and five digits, or eight "*"; byte by byte, so a short line
// stops at its terminating zero.
int is_user_code(const char* p) {
    if (p[0] == '*') {
        for (int i = 0; i < USER_CODE_LEN; i++)
            if (p[i] != '*') return 0;
        return 1;
    }
    for (int i = 0; i < 3; i++)
        if (!is_letter(p[i])) return 0;
    for (int i = 3; i < USER_CODE_LEN; i++)
        if (!is_digit(p[i])) return 0;
    return 1;
}

// Every message header begins with a digit, every conference header with "-".
constexpr const char* HEADER_FIRST_BYTES = "0123456789-";

// Digits at p[from..to); byte by byte, so a short line stops at its end.
inline int digits(const char* p, int from, int to) {
    for (int i = from; i < to; i++)
        if (!is_digit(p[i])) return 0;
    return 1;
}

// Keeps the first 81 bytes of a conference-header line. A longer line loses
// its line end here; the driver ends the header's line when it writes it, so
// the first message still starts on a line of its own. The cut never splits a
// double-byte character: one that would lose its second byte is left out
// whole. Characters are found from the line's start, since a second byte can
// have the value of a first one.
void keep_conference_line(const char* line) {
    std::memcpy(pending_conference, line, CONFERENCE_KEEP);
    if (std::memchr(line, '\0', CONFERENCE_KEEP + 1) != nullptr) return;  // the line is held whole
    int kept = 0;
    while (kept < CONFERENCE_KEEP) {
        int width = dos_dbcs_lead(static_cast<unsigned char>(line[kept])) ? 2 : 1;
        if (kept + width > CONFERENCE_KEEP) break;
        kept += width;
    }
    pending_conference[kept] = '\0';
}

struct ScanState {
    int32_t line_start;     // offset of the first byte of the line about to be read
    int32_t pending_end;    // where the latest range ends if a message header comes now
    int conference_run;     // 1 while conference-header lines follow one another
    VmHandle previous;      // the latest entry, held locked until its successor is linked
    MessageEntry* previous_entry;
    int numbers_read;       // 0 until the first header number is read
    int32_t lowest;
    int32_t highest;
    uint32_t line_number;   // lines of this part read so far: the current line's number, from 1
    int previous_closed;    // the latest entry ends with its part: its end stays 0
    int32_t base;           // offset of this part's first byte in the index's offsets
    uint16_t part;          // the part being read, from 0
    int stopped;            // the index ends before the text does
};

ScanState scan_state;  // the scan of a log, across its parts

// The message steps of one header line; 0 when the manager gave no block.
int add_message(ScanState& st, const char* line, int32_t after) {
    st.conference_run = 0;
    if (pending_conference[0]) std::memcpy(conference_header, pending_conference, CONFERENCE_KEEP);
    int32_t number = 0;  // the header's three or five digits
    for (const char* d = line; is_digit(*d); ++d) number = number * 10 + (*d - '0');
    if (!opt_quiet) show_message(msg_format(" #%05ld\r", static_cast<long>(number)));
    if (!st.numbers_read || number < st.lowest) st.lowest = number;
    if (!st.numbers_read || number > st.highest) st.highest = number;
    st.numbers_read = 1;
    room_add_message(number);
    if (opt_join) join_note_message(st.part, number);

    VmHandle handle = vm_allocFix(sizeof(MessageEntry));
    if (!handle) {
        // An index that outgrew the stores is the driver's to answer (it
        // indexes again with larger pages, or says why there is no room).
        if (!vm_no_room) con_out(MSG_VM_ALLOC);
        return 0;
    }
    auto* entry = static_cast<MessageEntry*>(vm_lock(handle));
    if (!entry) {
        show_lock_error();
        return 0;
    }
    std::memset(entry, 0, sizeof(MessageEntry));
    if (st.previous) {
        st.previous_entry->next = handle;
        if (!st.previous_closed) st.previous_entry->end = st.pending_end;
        st.previous_closed = 0;
        entry->prev = st.previous;
        vm_unlock(st.previous, 1);
    } else {
        entry_head = handle;
    }
    st.previous = handle;
    st.previous_entry = entry;
    entry->number = number;
    entry->start = st.line_start;
    entry_count++;
    st.line_start = st.pending_end = after;
    return 1;
}

// Where the log's stream stands, in the index's offsets: -1 past 2^31 - 1
// bytes, where offsets no longer fit.
int32_t position(TextStream* log) {
    const ScanState& st = scan_state;
    int32_t at = ts_tell(log);  // -1 past 2^31 - 1 bytes
    if (st.base == 0) return at;
    if (at < 0 || int64_t{at} + st.base >= LOG_SIZE_LIMIT) return -1;
    return at + st.base;
}

// The other pieces of a line longer than one read are body text, whatever
// they begin with: a header stands only at the start of a line.
void pass_rest_of_line(ScanState& st, TextStream* log) {
    int32_t length;
    int read = 0;
    while ((length = ts_getline(line_buffer, LINE_READ_MAX + 1, log)) >= 0) {
        read = 1;
        if (line_buffer[length - 1] == '\n') break;
    }
    if (!read) return;
    pending_conference[0] = 0;
    st.conference_run = 0;
    st.line_start = st.pending_end = position(log);
}

// The bytes after the Ctrl-Z that ended the text, counted from where the
// log's stream stopped: in the copy's file, or in the log's own.
int32_t count_after_text(TextStream* log, TextStream* copy) {
    if (!copy) return ts_bytes_after_text(log);
    int32_t stop = ts_tell(log);
    TextStream* again = ts_attach(ts_handle(copy), "r");
    if (!again) return -1;
    int32_t count = ts_seek(again, stop, DOS_SEEK_SET) == 0 ? ts_bytes_after_text(again) : -1;
    ts_detach(again);
    return count;
}

}  // namespace

// The short layout "999/999   " and the long one "99999/99999 ", each
// followed by a user code and a space (19 and 21 positions). Both begin with
// three digits and differ at the fourth byte, so one of them is looked at:
// every log line that begins with a digit comes here.
int is_message_header(const char* line) {
    if (!digits(line, 0, 3)) return 0;
    int code;  // where the user code begins
    if (line[3] == '/') {
        if (!digits(line, 4, 7) || line[7] != ' ' || line[8] != ' ' || line[9] != ' ') return 0;
        code = 10;
    } else {
        if (!digits(line, 3, 5) || line[5] != '/' || !digits(line, 6, 11) || line[11] != ' ') return 0;
        code = 12;
    }
    return is_user_code(line + code) && line[code + USER_CODE_LEN] == ' ';
}

int is_conference_header(const char* line) {
    return line[0] == '-' && line[1] == ' ' && std::strstr(line, "MES(") != nullptr;
}

void scan_begin() {
    // A scan makes the index and what it found anew (an index made again
    // with larger pages starts from nothing).
    entry_head = 0;
    entry_count = 0;
    pending_conference[0] = 0;
    std::memset(conference_header, 0, sizeof conference_header);
    scan_aborted = 0;
    scan_state = ScanState{};
    text_after_eof = 0;
    rooms_reset();
    near_miss_count = 0;
}

void scan_part(TextStream* log, TextStream* copy, int32_t base, uint16_t part) {
    static const TsStopSet* const header_starts = ts_stop_set(HEADER_FIRST_BYTES);
    ScanState& st = scan_state;
    if (st.stopped) return;
    if (copy) ts_tee(log, copy);
    // A part begins as a log does: its lines before its first message header
    // belong to no message, and the message before them ends with its part.
    st.base = base;
    st.part = part;
    st.line_number = 0;
    st.previous_closed = st.previous != 0;
    pending_conference[0] = 0;
    st.conference_run = 0;
    st.line_start = st.pending_end = position(log);

    while (true) {
        // A line that starts with neither a digit nor "-" is no header of
        // either kind: a stretch of them is passed in one call.
        int32_t passed = ts_skip_lines(log, LINE_READ_MAX + 1, header_starts);
        if (passed > 0) {
            st.line_number += static_cast<uint32_t>(passed);
            pending_conference[0] = 0;
            st.conference_run = 0;
            st.line_start = st.pending_end = position(log);
        }
        // Most lines are only looked at where the stream holds them; the
        // rest, and a line whose bytes are kept, go through line_buffer.
        const char* line;
        int32_t length = ts_peekline(&line, LINE_READ_MAX + 1, log);
        int line_goes_on = 0;  // the read ended before the line's end
        if (length < 0) {
            length = ts_getline(line_buffer, LINE_READ_MAX + 1, log);
            if (length < 0) break;
            line = line_buffer;
            line_goes_on = line_buffer[length - 1] != '\n';
        } else if (line[0] == '-' && line[1] == ' ') {
            std::memcpy(line_buffer, line, size_t(length - 1));
            line_buffer[length - 1] = '\n';
            line_buffer[length] = '\0';
            line = line_buffer;
        }
        st.line_number++;
        int32_t after = position(log);
        if (after < 0) {
            // Past 2^31 - 1 bytes (a pipe that goes on and on): offsets no longer fit.
            scan_too_big = 1;
            st.stopped = 1;
            break;
        }
        if (is_message_header(line)) {
            if (!add_message(st, line, after)) {
                // The index lacks this message and all that follow: it must
                // not replace the log.
                scan_aborted = 1;
                st.stopped = 1;
                break;
            }
        } else if (line == line_buffer && is_conference_header(line_buffer)) {
            keep_conference_line(line_buffer);
            room_enter(line_buffer);
            if (!st.conference_run) {
                st.pending_end = st.line_start;
                st.conference_run = 1;
            }
            st.line_start = after;
        } else {
            // Text that looks like a header but is none stays in the message
            // before it: the report names its line.
            if (opt_report && is_digit(line[0]) && looks_like_header(line)) note_near_miss(st.part, st.line_number);
            pending_conference[0] = 0;
            st.conference_run = 0;
            st.line_start = st.pending_end = after;
        }
        if (line_goes_on) pass_rest_of_line(st, log);
    }
    // The copy holds the whole former log, whatever the scan has read of it;
    // a copy that could not be written whole must not become the source. (A
    // log too large to index is not copied on: the run ends.)
    if (copy && !scan_too_big) ts_tee_finish(log);  // a failure shows in the streams' errors
    // The text ends at the first Ctrl-Z; what stands after it is only counted,
    // in the copy when there is one (a pipe is read only once), else in the
    // log; -1 when that file could not be read, which the driver reports.
    if (!st.stopped && text_after_eof >= 0) {
        int32_t after_text = count_after_text(log, copy);
        text_after_eof = after_text < 0 ? -1 : text_after_eof + after_text;
    }
}

void scan_end() {
    ScanState& st = scan_state;
    if (st.previous) vm_unlock(st.previous, 1);
    st.previous = 0;
    show_phase_done(entry_count != 0, st.lowest, st.highest);
}

void scan_log(TextStream* log, TextStream* copy) {
    scan_begin();
    scan_part(log, copy, 0, 0);
    scan_end();
}
