// Logs joined (-J). The inputs stay where they are: the scan reads each in
// turn through a stream of its own, offsetting its positions by the input's
// base, and the write-out seeks each range in the input it lies in. So no
// copy of the joined log is made (standard input aside, which is read once
// and copied into the work file, as a single log from a pipe is), and the
// joined log, like a single one, must stay below 2 GB.
#include "app/join.h"

#include <cstdlib>
#include <cstring>

#include "app/console_texts.h"
#include "app/msgindex.h"
#include "app/rooms.h"
#include "platform/dos/console.h"
#include "platform/dos/dos.h"

int16_t opt_join = 0;
JoinInput* join_inputs = nullptr;
uint16_t join_count = 0;

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

const char* const MSG_OPEN_INPUT = "入力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
const char* const MSG_IN_USE = "入力ﾌｧｲﾙは他で使用中です(%s)";
const char* const MSG_TOO_BIG = "入力ﾌｧｲﾙが大きすぎます(%s)";

}  // namespace

int lock_input(int handle, PathRecord* file) {
    if (dos_lock(handle) != 0) {
        int e = dos_last_error();
        int busy = e == DOSERR_LOCK_VIOLATION || e == DOSERR_SHARING_VIOLATION;
        return usage_error(busy ? MSG_IN_USE : MSG_OPEN_INPUT, file->path);
    }
    uint16_t info = 0;
    int64_t size = 0;
    if (dos_devinfo(handle, &info) != 0 || (info & DOS_DEVINFO_DEVICE) || dos_size64(handle, &size) != 0 ||
        size >= LOG_SIZE_LIMIT)
        return usage_error(MSG_TOO_BIG, file->path);
    file->size = static_cast<int32_t>(size);
    dos_get_ftime(handle, &file->stamp);
    return EXIT_OK;
}

namespace {

uint16_t join_capacity = 0;
// The input of the latest copy of every number (valid where number_room
// says the number was seen): bounded by the numbers' five digits.
uint16_t number_part[NUMBER_LIMIT];
SourcePart* parts = nullptr;  // the write-out's streams, one per input

// The bases of the inputs from their lengths; -1 when the joined log would
// reach 2 GB (the input that takes it there is named in input_file.path).
int set_bases() {
    int64_t base = 0;
    for (uint16_t k = 0; k < join_count; ++k) {
        join_inputs[k].base = static_cast<int32_t>(base);
        base += join_inputs[k].length;
        if (base >= LOG_SIZE_LIMIT) {
            std::memcpy(input_file.path, join_inputs[k].file.path, PATH_FIELD);
            return -1;
        }
    }
    return 0;
}

}  // namespace

int join_add_input(int16_t is_stream) {
    if (join_count == join_capacity) {
        uint16_t capacity = join_capacity ? static_cast<uint16_t>(join_capacity * 2) : 8;
        if (capacity <= join_capacity) return -1;
        auto* grown = static_cast<JoinInput*>(std::realloc(join_inputs, capacity * sizeof(JoinInput)));
        if (!grown) return -1;
        join_inputs = grown;
        join_capacity = capacity;
    }
    JoinInput& in = join_inputs[join_count++];
    in.file = input_file;
    in.handle = input_handle;
    in.is_stream = is_stream;
    in.base = 0;
    in.length = input_file.size;
    in.kept = 0;
    input_handle = -1;
    return 0;
}

int join_open_inputs() {
    for (uint16_t k = 0; k < join_count; ++k) {
        JoinInput& in = join_inputs[k];
        if (in.is_stream) continue;
        int status = lock_input(in.handle, &in.file);
        if (status != EXIT_OK) return status;
        in.length = in.file.size;
    }
    if (set_bases() != 0) return usage_error(MSG_TOO_BIG, input_file.path);
    input_file.size = join_length();
    return EXIT_OK;
}

int join_scan(TextStream* copy) {
    scan_begin();
    int failed = 0;
    for (uint16_t k = 0; k < join_count && !failed; ++k) {
        JoinInput& in = join_inputs[k];
        // Standard input's length is known once it is read: the inputs after
        // it take their bases from it.
        if (set_bases() != 0) {
            scan_too_big = 1;
            break;
        }
        TextStream* log = ts_attach(in.handle, "r");
        if (!log) {
            failed = 1;
        } else {
            scan_part(log, in.is_stream ? copy : nullptr, in.base, k);
            failed = ts_error(log) != 0;
            if (in.is_stream && copy) in.length = ts_tell(copy);
            ts_detach(log);
        }
        if (failed) std::memcpy(input_file.path, in.file.path, PATH_FIELD);
        if (scan_too_big || scan_aborted) break;
    }
    if (!failed && !scan_too_big && set_bases() != 0) scan_too_big = 1;
    scan_end();
    return failed ? -1 : 0;
}

int32_t join_length() {
    int64_t total = 0;
    for (uint16_t k = 0; k < join_count; ++k) total += join_inputs[k].length;
    return total < LOG_SIZE_LIMIT ? static_cast<int32_t>(total) : -1;
}

void join_note_message(uint16_t part, int32_t number) { number_part[number] = part; }

void join_count_kept() {
    for (uint16_t k = 0; k < join_count; ++k) join_inputs[k].kept = 0;
    for (int32_t n = 0; n < NUMBER_LIMIT; ++n)
        if (number_room[n] != ROOM_UNSEEN) join_inputs[number_part[n]].kept++;
}

TextStream* join_sources(int copy_handle) {
    parts = static_cast<SourcePart*>(std::calloc(join_count, sizeof(SourcePart)));
    if (!parts) return nullptr;
    for (uint16_t k = 0; k < join_count; ++k) {
        int handle = join_inputs[k].is_stream ? copy_handle : join_inputs[k].handle;
        parts[k].stream = ts_attach(handle, "r");
        parts[k].base = join_inputs[k].base;
        if (!parts[k].stream) return nullptr;
    }
    source_parts = parts;
    source_part_count = join_count;
    return parts[0].stream;
}

int join_end_sources(TextStream* first) {
    int failed = 0;
    for (uint16_t k = 0; k < join_count; ++k) {
        if (!parts || !parts[k].stream) continue;
        if (ts_error(parts[k].stream) && !failed) {
            failed = 1;
            std::memcpy(input_file.path, join_inputs[k].file.path, PATH_FIELD);
        }
        if (parts[k].stream != first) ts_detach(parts[k].stream);
    }
    source_parts = nullptr;
    source_part_count = 0;
    std::free(parts);
    parts = nullptr;
    return failed ? -1 : 0;
}
