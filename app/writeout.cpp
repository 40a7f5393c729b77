// The ordered write-out: walks the ordered index and copies each message's
// byte range, whole lines at a time, from the source to the output, one copy of each
// message number (the latest in the log, which the ordering puts first).
#include "app/console_texts.h"
#include "app/msgindex.h"
#include "platform/dos/console.h"
#include "platform/dos/dos.h"

int16_t write_aborted = 0;
SourcePart* source_parts = nullptr;
uint16_t source_part_count = 0;

void copy_range(TextStream* source, int32_t start, int32_t end, TextStream* output) {
    // Every piece of a line is written; the file's last line, when no line
    // end closes it (the end of the file or a Ctrl-Z comes first), is given
    // one, so that no text of the log is lost and the output ends its lines.
    if (ts_seek(source, start, DOS_SEEK_SET) != 0) return;
    ts_copy_lines(source, end, LINE_READ_MAX + 1, output);
}

namespace {

// Ranges shorter than this lie here and there in the source, each a read of
// its own: they are copied by the streams' copying threads, several at once,
// while the walk, which then pages the index in at random, goes on. Longer
// ones are copied at once (after the queued ones, which are waited for
// first: so the line lies well above the ranges of a log in order with
// repeats, which otherwise take turns on either side of it).
constexpr int32_t QUEUED_RANGE_MAX = 64 * 1024;

// The stream a range is read from, its offsets made that stream's own: the
// last part whose base is not above the range's start.
TextStream* part_of(TextStream* source, int32_t* start, int32_t* end) {
    if (source_part_count == 0) return source;
    uint16_t low = 0, high = source_part_count - 1;
    while (low < high) {
        uint16_t mid = static_cast<uint16_t>((low + high + 1) / 2);
        if (source_parts[mid].base <= *start)
            low = mid;
        else
            high = static_cast<uint16_t>(mid - 1);
    }
    *start -= source_parts[low].base;
    if (*end != 0) *end -= source_parts[low].base;
    return source_parts[low].stream;
}

void queue_range(TextStream* source, int32_t start, int32_t end, TextStream* output) {
    source = part_of(source, &start, &end);
    // A queue of copies has one source: ranges of several, taking turns,
    // would end and start it again at every turn.
    if (source_part_count > 1) {
        copy_range(source, start, end, output);
        return;
    }
    if (end != 0 && end - start < QUEUED_RANGE_MAX &&
        ts_queue_copy(source, start, end, LINE_READ_MAX + 1, output) == 0)
        return;
    copy_range(source, start, end, output);
}

}  // namespace

void write_ordered(TextStream* source, TextStream* output) {
    uint32_t step = 0;
    int32_t last_shown = -1;
    int have_previous = 0;
    int32_t previous_number = 0;

    // A message that follows the one before it in the source joins its range,
    // so runs of the log already in order are copied in one piece.
    int32_t run_start = 0;
    int32_t run_end = 0;
    int have_run = 0;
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
        if (!have_previous || entry->number != previous_number) {
            if (have_run && run_end != 0 && entry->start == run_end) {
                run_end = entry->end;
            } else {
                if (have_run) queue_range(source, run_start, run_end, output);
                run_start = entry->start;
                run_end = entry->end;
                have_run = 1;
            }
        }
        previous_number = entry->number;
        have_previous = 1;
        VmHandle next = entry->next;
        vm_unlock(handle, 0);
        handle = next;
    }
    if (have_run) queue_range(source, run_start, run_end, output);
    ts_wait_copies(output);
    show_message(msg_format(sjis(" →処理完了\n")));
}
