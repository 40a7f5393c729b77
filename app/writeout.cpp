// The ordered write-out: walks the ordered index and copies each message's
// byte range, line by line, from the source to the output, one copy of each
// message number (the latest in the log, which the ordering puts first).
#include <cstring>
#include "app/console_texts.h"
#include "app/msgindex.h"
#include "platform/console.h"
#include "platform/dos.h"

int16_t write_aborted = 0;

namespace {

int ends_line(const char* piece) {
    size_t length = std::strlen(piece);
    return length > 0 && piece[length - 1] == '\n';
}

// The piece in line_buffer, read at offset piece_at, has no line end: it is
// either a piece of a longer line or the file's last line, unended. Reads on
// to find out; returns the offset after the line end, or -1 when the file ends
// first. Leaves the piece in line_buffer again and the source after it.
int32_t find_line_end(TextStream* source, int32_t piece_at) {
    int32_t line_end = -1;
    while (ts_gets(line_buffer, LINE_READ_MAX + 1, source)) {
        if (ends_line(line_buffer)) {
            line_end = ts_tell(source);
            break;
        }
    }
    if (line_end < 0) return -1;
    if (ts_seek(source, piece_at, DOS_SEEK_SET) != 0 ||
        !ts_gets(line_buffer, LINE_READ_MAX + 1, source))
        return -1;
    return line_end;
}

}  // namespace

void copy_range(TextStream* source, int32_t start, int32_t end, TextStream* output) {
    if (ts_seek(source, start, DOS_SEEK_SET) != 0) return;
    int32_t line_end = -1;  // end of the line last found to be ended, while within it
    while (true) {
        int32_t piece_at = ts_tell(source);
        if (!ts_gets(line_buffer, LINE_READ_MAX + 1, source)) return;
        // Every piece of an ended line is written; the file's last line,
        // when no line end closes it, is left out with all its pieces.
        if (!ends_line(line_buffer) && piece_at >= line_end) {
            line_end = find_line_end(source, piece_at);
            if (line_end < 0) return;
        }
        ts_puts(line_buffer, output);
        if (end != 0 && ts_tell(source) >= end) return;
    }
}

void write_ordered(TextStream* source, TextStream* output) {
    uint32_t step = 0;
    int32_t last_shown = -1;
    int have_previous = 0;
    int32_t previous_number = 0;

    for (VmHandle handle = entry_head; handle;) {
        show_percent(++step, &last_shown);
        auto* entry = static_cast<MessageEntry*>(vm_lock(handle));
        if (!entry) {
            // The output lacks the messages from here on: it must not
            // replace the log.
            con_out("vm_lock error!\n");
            write_aborted = 1;
            break;
        }
        if (!have_previous || entry->number != previous_number)
            copy_range(source, entry->start, entry->end, output);
        previous_number = entry->number;
        have_previous = 1;
        VmHandle next = entry->next;
        vm_unlock(handle, 0);
        handle = next;
    }
    show_message(msg_format(sjis(" →処理完了\n")));
}
