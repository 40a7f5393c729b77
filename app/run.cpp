// The run driver: reads the command line, starts the memory manager, runs
// analyse, sort and write, and keeps the log safe on every way out: the
// input is locked for the whole run, the copy of an in-place run is made
// under a name no other file has and is on stable storage before the input
// is first written, and the input is only ever the former log, its sorted
// form, or (cut short) repaired from the copy.
#include "app/run.h"

#include <cstring>

#include "app/cmdline.h"
#include "app/console_texts.h"
#include "app/join.h"
#include "app/msgindex.h"
#include "app/ordering.h"
#include "app/scan.h"
#include "app/writeout.h"
#include "app/paths.h"
#include "app/report.h"
#include "app/rooms.h"
#include "app/run_guard.h"
#include "app/stamps.h"
#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/settings.h"
#include "platform/streams/textstream.h"
#include "vm/vm_dos.h"

namespace {

// The manager: no start-up memory test, a ceiling of 128 KB, every swap store,
// pages of QUILVEX_PAGE_K KB (2 unless it is set). Without the setting, an
// index that outgrows the stores is made again with pages twice as large,
// up to the largest the manager has.
constexpr uint16_t VM_MIN_PARA = 0;
constexpr uint16_t VM_MAX_PARA = 8192;
constexpr uint16_t VM_STORES = VMF_XMS | VMF_EMS | VMF_DISK;

// A status of the analyse phase: the index outgrew the stores, and larger
// pages would hold it; nothing of the log has been written.
constexpr int ANALYSE_AGAIN = -1;

// A copy is made under one of its names (copy_name) with PART_EXT, which
// says it is incomplete, and takes the work file's extension only once it
// is whole and committed.
const char* const PART_EXT = ".PRT";

char part_path[PATH_FIELD];  // the copy while it is being made
int copy_index = 0;          // the k of its name

// A run that ends before its end: whatever it made goes, the input is put
// back if it was being replaced, and the message comes first.
int fail_run(const char* message_utf8, const char* path) {
    int status = message_utf8 ? usage_error(message_utf8, path) : EXIT_VM_FAILED;
    undo_run();
    return status;
}

// The input, as the command line opened it; reopened for writing too when it
// is to be replaced. A disk file is locked for the whole run, so that no
// second run reads or replaces it meanwhile, and its stamp and length are
// read again from the locked handle.
int open_input() {
    if (opt_join) return join_open_inputs();
    if (run_in_place()) {
        dos_close(run.input);  // a host may let no other open write while it is open
        run.input = -1;
        // Only a disk file can be rewritten in place.
        if (run.input_is_stream) return usage_error(MSG_OPEN_OUTPUT, run.output_file.path);
        int handle = dos_open(run.input_file.path, DOS_RDWR);
        // A sharing violation: another program has it open, denying what
        // this run asks for (Windows' share modes).
        if (handle < 0 && dos_last_error() == DOSERR_SHARING_VIOLATION)
            return usage_error(MSG_IN_USE, run.input_file.path);
        if (handle < 0) return usage_error(MSG_OPEN_OUTPUT, run.output_file.path);
        run.input = handle;
    }
    if (run.input_is_stream) return EXIT_OK;
    return lock_input(run.input, &run.input_file);
}

// 1 when a live run holds the file at path (its copy): its lock cannot be
// had. 0 for a file that no run holds.
int held_by_a_run(const char* path) {
    int handle = dos_open(path, DOS_RDWR);
    if (handle < 0) return dos_last_error() == DOSERR_SHARING_VIOLATION || dos_last_error() == DOSERR_LOCK_VIOLATION;
    int held = 0;
    if (dos_lock(handle) != 0)
        held = dos_last_error() == DOSERR_LOCK_VIOLATION || dos_last_error() == DOSERR_SHARING_VIOLATION;
    dos_close(handle);
    return held;
}

// Creates the incomplete copy under the kth name and holds it. EXIT_OK;
// -1 when another live run has that name (or makes it first, or removes
// this one's); else the status of the refusal.
int create_part(int k, const char* work) {
    if (copy_name(k, PART_EXT, part_path) != 0) return usage_error(MSG_OPEN_OUTPUT, run.work_file.path);
    int handle = dos_create_new(part_path);
    if (handle < 0 && dos_last_error() == DOSERR_FILE_EXISTS) {
        if (held_by_a_run(part_path)) return -1;
        // A copy cut short by a run that was killed: its log was never
        // written (a copy is whole before its log is), so it holds nothing.
        if (dos_delete(part_path) != 0) return -1;
        handle = dos_create_new(part_path);
        if (handle < 0 && dos_last_error() == DOSERR_FILE_EXISTS) return -1;
    }
    if (handle < 0) return usage_error(MSG_OPEN_OUTPUT, work);  // the name the user knows
    // This run's to remove from its creation on: an interruption may come
    // at the very next call.
    run.copy = handle;
    run.copy_made = 1;
    run.copy_path = part_path;
    // Held from now on, so that another run tells it from a leftover; a host
    // without the lock still has the exclusive names. A run that came to the
    // name between its creation and the lock took it for a leftover and
    // removed it: the name is then no longer this file's (it may be that
    // run's own now), and this run takes the next.
    (void)dos_lock(handle);
    if (!dos_same_file_handle(handle, part_path)) {
        run.copy = -1;
        run.copy_made = 0;
        dos_close(handle);
        return -1;
    }
    copy_index = k;
    std::strcpy(run.work_file.path, work);
    return EXIT_OK;
}

// The copy of an in-place run or of a log read once. The copy of a log read
// once has no name at all while the run lives, where the host has such
// files: no name to collide with, nothing left by a kill. Else it is made
// under a name that no other file has: a complete copy that no run holds,
// at a work file's name, was left by an earlier run and is the user's to
// look at, so the run refuses; one that a live run holds is passed by, and
// this run takes the next name.
int create_copy() {
    int handle = run.input_is_stream ? dos_create_unnamed(run.work_file.path) : -1;
    if (handle >= 0) {
        run.copy = handle;
        run.copy_unnamed = 1;
        run.copy_path = run.work_file.path;
        return EXIT_OK;
    }
    // Else (in place, or a host without such files) under a name.
    for (int k = 0; k < COPY_NAMES; ++k) {
        char work[PATH_FIELD];
        if (copy_name(k, run.work_file.ext, work) != 0) break;
        if (dos_exists(work)) {
            if (held_by_a_run(work)) continue;
            return usage_error(MSG_WORK_LEFT, work);
        }
        int status = create_part(k, work);
        if (status >= 0) return status;
    }
    return usage_error(MSG_WORK_LEFT, run.work_file.path);
}

// The complete and committed copy takes the work file's name (never
// replacing a file there): its own, or the next that no live run holds.
// EXIT_OK, or the status of the refusal (the copy is then removed).
int name_copy() {
    for (int k = copy_index; k < COPY_NAMES; ++k) {
        char work[PATH_FIELD];
        if (copy_name(k, run.work_file.ext, work) != 0) break;
        int result = dos_rename_new(run.copy_path, work);
        if (name_moved(result)) {
            std::strcpy(run.work_file.path, work);
            run.copy_path = run.work_file.path;
            return result == 0 ? EXIT_OK : fail_run(MSG_WRITE_FAILED, run.work_file.path);
        }
        if (dos_last_error() != DOSERR_FILE_EXISTS) return fail_run(MSG_WRITE_FAILED, work);
        if (!held_by_a_run(work)) return fail_run(MSG_WORK_LEFT, work);
    }
    return fail_run(MSG_WORK_LEFT, run.work_file.path);
}

// A new output file is opened before the scan, so that one that cannot be
// written is found before any work is done; it is cut only when the write
// phase begins. One this run creates is removed again if the run fails.
int open_output() {
    run.output_path = run.output_file.path;
    int handle = dos_open(run.output_file.path, DOS_WRITE);
    int created = 0;
    if (handle < 0 && dos_last_error() == DOSERR_FILE_NOT_FOUND) {
        handle = dos_create(run.output_file.path);
        created = 1;
    }
    if (handle < 0) return usage_error(MSG_OPEN_OUTPUT, run.output_file.path);
    run.output = handle;
    // Made from here on: an interruption taken by the next call removes it.
    run.output_made = created;
    uint16_t info = 0;
    int known = dos_devinfo(handle, &info) == 0;
    run.output_regular = known && (info & DOS_DEVINFO_DEVICE) == 0;
    run.output_made = created && run.output_regular;
    if (!known) return usage_error(MSG_OPEN_OUTPUT, run.output_file.path);
    return EXIT_OK;
}

// The copy is complete: flushed, the backup's stamp set, committed to
// stable storage with its name, and as long as the log. A log read once
// from a pipe is as long as its copy, which must stay below 2 GB.
// COPY_WHOLE when it is.
enum CopyEnd { COPY_WHOLE, COPY_FAILED, COPY_TOO_BIG };
CopyEnd finish_copy(TextStream* copy) {
    int failed = ts_detach(copy) != 0;
    if (run.mode == MODE_BACKUP) dos_set_ftime(run.copy, &run.input_file.stamp);
    if (!failed && dos_commit(run.copy) != 0) failed = 1;
    int64_t length = -1;
    if (failed || dos_size64(run.copy, &length) != 0) return COPY_FAILED;
    if (run.input_is_stream) {
        if (length >= LOG_SIZE_LIMIT) return COPY_TOO_BIG;
        run.input_file.size = static_cast<int32_t>(length);
    }
    return length == run.input_file.size ? COPY_WHOLE : COPY_FAILED;
}

// The room for the sorted log of a log read from a pipe, known only now.
int check_stream_room() {
    uint64_t free_bytes = 0;
    if (dos_get_free_path(run.output_file.path, &free_bytes) != 0) return EXIT_OK;  // the writes will tell
    if (free_bytes >= static_cast<uint64_t>(run.input_file.size)) return EXIT_OK;
    return usage_error(MSG_NO_ROOM, run.output_file.drive);
}

// The conference header is a line of its own, also when it was cut short.
void write_conference_header(TextStream* output) {
    size_t len = std::strlen(conference_header);
    if (len == 0) return;
    ts_puts(conference_header, output);
    if (conference_header[len - 1] != '\n') ts_puts("\n", output);
}

unsigned page_k_now() { return vm_pageSize() / 1024u; }

// Whether an index that outgrows the stores may be made again with larger
// pages: not when QUILVEX_PAGE_K is set, nor at the largest pages, nor with
// no swap store, where the pages live in memory alone and larger ones hold
// fewer messages. Nor for logs joined with standard input among them: its
// part is only in the copy, which holds none of the others.
int may_index_again() {
    return !plat_page_k_set() && page_k_now() < LARGEST_PAGE_K && vm_openStores() != 0 &&
           !(opt_join && run.input_is_stream);
}

// The manager had no room, and the run may take larger pages, which would
// hold more: every slot of a store holds a page, and a page of twice the
// size holds twice as much.
int larger_pages_help() { return may_index_again() && vm_slotBound() != 0; }

// How far the last scan indexed the log before the manager had no room
// left; -1 where not known (logs joined).
int32_t indexed_upto = -1;

// The page size the index is made again with: twice the last, or as many
// times larger as the log is than the part its index held, and a quarter
// more, so that a log many times too large for the pages is indexed again
// once, not once for every doubling (every slot of a store holds a page,
// and a page so many times larger holds so many times more messages). The
// log's length is the input's (a pipe's: its copy's, once the copy is made).
unsigned next_page_k() {
    unsigned now = page_k_now(), next = now * 2;
    int32_t log_length = run.input_file.size;
    if (indexed_upto <= 0 || log_length <= indexed_upto) return next;
    uint64_t need = (uint64_t{now} * uint64_t(log_length) * 5 + uint64_t(indexed_upto) * 4 - 1) /
                    (uint64_t(indexed_upto) * 4);
    while (next < LARGEST_PAGE_K && next < need) next *= 2;
    return next;
}

int analyse_scan(TextStream* input, TextStream* copy, const char* log_path);

// Analyse: the index, and the copy of an in-place run. EXIT_OK to go on, or
// ANALYSE_AGAIN. Indexing again (again 1), a log read from a pipe is read
// from its copy, which holds all of it; any other log from its start, with
// its copy and a new output file made again as before.
int analyse(int again) {
    if (!again) show_message(sjis(MSG_ANALYSE));
    // From the first file made on, a way out removes what the run made.
    run.stage = STAGE_COPYING;
    int from_copy = again && run.input_is_stream;
    int status = again ? EXIT_OK : open_input();
    if (from_copy) {
        TextStream* log = ts_attach(run.copy, "r");
        if (!log) return fail_run(MSG_READ_FAILED, run.work_file.path);
        return analyse_scan(log, nullptr, run.work_file.path);
    }
    if (status == EXIT_OK && run_has_copy()) status = create_copy();
    // The backup this run will replace is never read: its cached contents
    // go now, so that the copy's pages can take their place (not fresh
    // memory), and not while the rename replaces it.
    if (status == EXIT_OK && run.mode == MODE_BACKUP && dos_exists(run.backup_file.path))
        dos_drop_cache_later(run.backup_file.path);
    if (status == EXIT_OK && !run_in_place()) status = open_output();
    if (status == EXIT_OK) status = open_report();
    if (status != EXIT_OK) {
        undo_run();
        return status;
    }

    TextStream* input = opt_join ? nullptr : ts_attach(run.input, "r");
    // The copy is committed once complete ("c": its bytes go on to the disk meanwhile).
    TextStream* copy = run_has_copy() ? ts_attach(run.copy, "wbc") : nullptr;
    if ((!opt_join && !input) || (run_has_copy() && !copy))
        return fail_run(MSG_OPEN_INPUT, run.input_file.path);
    return analyse_scan(input, copy, run.input_file.path);
}

// The scan of an analyse pass, from the log (or a pipe's copy, at log_path;
// with -J every input in turn, input null) to the copy when there is one,
// and what follows it.
int analyse_scan(TextStream* input, TextStream* copy, const char* log_path) {
    // Where larger pages would help, an index with no room left is answered
    // here rather than by the manager's handler.
    vm_room_recoverable = static_cast<int16_t>(may_index_again());
    vm_no_room = 0;
    int read_failed = 0;
    indexed_upto = -1;
    if (!input) {
        read_failed = join_scan(copy) != 0;  // run.input_file.path names the input that failed
        log_path = run.input_file.path;
    } else {
        scan_log(input, copy);
        read_failed = ts_error(input) != 0;
        indexed_upto = ts_tell(input);
        ts_detach(input);
    }
    // Reading the index back must never need a slot the stores lack, and an
    // index that pages out must leave room for the sort's fewest blocks:
    // the walk that needs none would take time quadratic in its messages.
    if (!scan_aborted && !scan_too_big && vm_secure() != 0) scan_aborted = 1;
    if (!scan_aborted && !scan_too_big && vm_pagesOut() != 0 && !sort_has_room()) {
        scan_aborted = 1;
        vm_no_room = 1;
    }
    vm_room_recoverable = 0;
    int no_room = vm_no_room;
    if (scan_too_big) {
        if (copy) ts_detach(copy);
        return fail_run(MSG_TOO_BIG, log_path);
    }
    // A log on disk is read again from its start: its copy goes now, unfinished.
    if (no_room && larger_pages_help() && !run.input_is_stream) {
        if (copy) ts_detach(copy);
        undo_run();
        return ANALYSE_AGAIN;
    }
    // A copy that could not be written is that file's failure; one cut short
    // by a failed read of the log is the log's.
    int copy_write_failed = copy && ts_error(copy) != 0;
    CopyEnd copy_end = copy ? finish_copy(copy) : COPY_WHOLE;
    if (opt_join) run.input_file.size = join_length();  // the copy is standard input's part alone
    if (copy_write_failed) return fail_run(MSG_WRITE_FAILED, run.work_file.path);
    if (read_failed) return fail_run(MSG_READ_FAILED, log_path);
    if (copy_end == COPY_TOO_BIG) return fail_run(MSG_TOO_BIG, run.input_file.path);
    if (copy_end == COPY_FAILED) return fail_run(MSG_WRITE_FAILED, run.work_file.path);
    if (text_after_eof < 0) return fail_run(MSG_READ_FAILED, copy ? run.work_file.path : log_path);
    if (no_room) {
        // A log read from a pipe is whole in its copy now, to be read again.
        if (larger_pages_help()) return ANALYSE_AGAIN;
        show_no_room();
    }
    if (scan_aborted) return fail_run(nullptr, nullptr);  // "vm_alloc error!" or "vm_lock error!" shown
    int named = copy && !run.copy_unnamed ? name_copy() : EXIT_OK;
    if (named != EXIT_OK) return named;
    // Text after the log's Ctrl-Z is neither sorted nor kept in the output:
    // the user is told, whatever -S says (it may hold the messages).
    if (text_after_eof != 0) con_out(msg_format(sjis(MSG_TEXT_AFTER_EOF), static_cast<long>(text_after_eof)));
    // Messages of one number under two rooms are ordered as one room: the
    // latest copy replaces the others, which only the former log still holds.
    if (room_overlaps != 0) show_message(msg_format(sjis(MSG_SEVERAL_ROOMS), static_cast<long>(room_overlaps)));
    if (entry_count == 0) {
        show_message(sjis(MSG_NOT_A_LOG));
        undo_run();
        return EXIT_FAILED;
    }
    if (run.input_is_stream && check_stream_room() != EXIT_OK) {
        undo_run();
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

// Write: the ordered messages from the source to the output, which is then
// cut to its length, stamped and (in place) committed before the copy goes.
int write_phase() {
    show_message(sjis(MSG_WRITE));
    int source_handle = run_has_copy() ? run.copy : run.input;
    const char* source_path = run_has_copy() ? run.work_file.path : run.input_file.path;
    int out = run_in_place() ? run.input : run.output;
    // Logs joined are read from where each range lies, standard input's from the copy.
    TextStream* source =
        opt_join ? join_sources(run_has_copy() ? run.copy : -1) : ts_attach(source_handle, "r");
    if (!source) return fail_run(MSG_READ_FAILED, source_path);

    // From here on the output is being written, over what it held from its
    // start, and cut to its length at the end (a file cut to nothing first
    // would be flushed again when it is closed). A failed run removes a new
    // output it has written into; the input of an in-place run is put back.
    run.stage = run_in_place() ? STAGE_REPLACING : STAGE_WRITING;
    if (!run_in_place() && run.output_regular) run.output_made = 1;
    int commits = run_in_place() || (run.mode == MODE_FROM_STREAM && run.output_regular);
    TextStream* output = ts_attach(out, commits ? "wc" : "w");
    if (!output) return fail_run(MSG_WRITE_FAILED, run.output_file.path);
    write_conference_header(output);
    write_ordered(source, output);
    // Neither is the work file, which goes once the sorted log is committed.
    if (run.mode != MODE_BACKUP && run_has_copy()) dos_drop_cache_later(run.work_file.path);
    if (write_aborted) return fail_run(nullptr, nullptr);  // "vm_lock error!" shown
    if (opt_join && join_end_sources(source) != 0) return fail_run(MSG_READ_FAILED, run.input_file.path);
    if (ts_error(source)) return fail_run(MSG_READ_FAILED, source_path);
    int32_t length = ts_tell(output);
    int failed = ts_error(output) != 0 || length < 0;
    if (ts_detach(output) != 0) failed = 1;
    if (!failed && (run_in_place() || run.output_regular) && dos_truncate(out, length) != 0) failed = 1;
    if (!failed) apply_output_stamp(out);
    // In place, and for a log read from a pipe (whose only other copy is
    // the work file about to go), the sorted log reaches stable storage first.
    if (!failed && commits && dos_commit(out) != 0) failed = 1;
    if (!failed && !run_in_place()) {
        run.output = -1;
        if (dos_close(out) != 0) failed = 1;
    }
    if (failed) return fail_run(MSG_WRITE_FAILED, run.output_file.path);
    ts_detach(source);
    run.output_made = 0;
    if (!run_has_copy()) {
        run.stage = STAGE_IDLE;
        return EXIT_OK;
    }
    // The sorted log is in place and on stable storage: the copy goes, or
    // becomes the backup. A work file that holds text after the log's Ctrl-Z,
    // or copies of a number that another room's copy replaced, is the only
    // copy of that text: it stays, and the user is told where.
    // An interruption from here on finishes this step rather than undo it.
    run.stage = STAGE_SETTLING;
    run.keep_copy = run.mode != MODE_BACKUP && (text_after_eof != 0 || room_overlaps != 0);
    int settled = settle_copy();
    run.stage = STAGE_IDLE;
    return settled != 0 && run.mode == MODE_BACKUP ? EXIT_FAILED : EXIT_OK;
}

// The manager again, with pages twice as large, an empty index, and the
// stores that it opened at the start (one that could not be opened then is
// not tried, and reported, once more).
int index_again() {
    unsigned page_k = next_page_k();
    uint16_t stores = vm_openStores();
    vm_term();  // the index goes with it; the scan makes it anew
    if (vm_init(VM_MIN_PARA, VM_MAX_PARA, stores, static_cast<uint8_t>(page_k), show_vm_error) != 0) {
        undo_run();
        return EXIT_VM_FAILED;
    }
    show_message(msg_format(sjis(MSG_INDEX_AGAIN), static_cast<int>(page_k)));
    return EXIT_OK;
}

int run_phases() {
    int again = 0;
    while (true) {
        int status = analyse(again);
        if (status == ANALYSE_AGAIN) {
            if (index_again() != EXIT_OK) return EXIT_VM_FAILED;
            again = 1;
            continue;
        }
        if (status != EXIT_OK) return status;
        show_message(sjis(MSG_SORT));
        // An index that leaves no room for the sort's blocks is made again
        // with larger pages where they would help, else sorted with fewer.
        sort_may_give_up = static_cast<int16_t>(may_index_again());
        sort_entries();
        sort_may_give_up = 0;
        if (sort_gave_up && larger_pages_help()) {
            if (!run.input_is_stream) undo_run();  // a pipe's copy stays, to be read again
            if (index_again() != EXIT_OK) return EXIT_VM_FAILED;
            again = 1;
            continue;
        }
        if (sort_gave_up) sort_entries();
        return write_phase();
    }
}

}  // namespace

int quilvex_run(int argc, char** argv) {
    parse_command_line(argc, argv);
    show_message(banner_text());
    if (!opt_quiet) banner_shown = 1;
    guard_install();
    if (vm_init(VM_MIN_PARA, VM_MAX_PARA, VM_STORES, plat_page_k(), show_vm_error) != 0) return EXIT_VM_FAILED;
    int status = run_phases();
    if (status == EXIT_OK) status = write_report();
    vm_term();
    // The lock goes with the handle; everything written is committed or closed by now.
    if (run.input >= 0) dos_close(run.input);
    run.input = -1;
    con_flush();
    return status;
}
