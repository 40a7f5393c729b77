// The command line: options and file names in any order, then the paths of
// the run, the checks that nothing of the input can be overwritten, and the
// free space for the file that will be written.
#include "app/cmdline.h"

#include <cstdlib>
#include <cstring>

#include "app/console_texts.h"
#include "app/join.h"
#include "app/paths.h"
#include "app/report.h"
#include "app/stamps.h"
#include "platform/dos/console.h"

PathRecord input_file;
PathRecord output_file;
PathRecord backup_file;
PathRecord work_file;
int input_handle = -1;
int16_t input_is_stream;

int16_t opt_quiet;
int16_t opt_backup;
int16_t opt_work;
int16_t opt_copy_stamp;
int16_t opt_date;
int16_t opt_time;
int16_t opt_ref_stamp;
DosStamp requested_stamp;

namespace {

constexpr int EXIT_USAGE = 1;

const char* const MSG_BAD_PARAMETER = "ﾊﾟﾗﾒﾀの指定がおかしい(%s)";
const char* const MSG_BAD_BACKUP_DIR = "ﾊﾞｯｸｱｯﾌﾟ先の指定がおかしい(%s)";
const char* const MSG_BAD_WORK_DIR = "作業ﾃﾞｨﾚｸﾄﾘの指定がおかしい(%s)";
const char* const MSG_BAD_REF_FILE = "ﾀｲﾑｽﾀﾝﾌﾟを読み取るﾌｧｲﾙ名の指定がおかしい(%s)";
const char* const MSG_BAD_INPUT_NAME = "入力ﾌｧｲﾙ名の指定がおかしい(%s)";
const char* const MSG_NO_INPUT = "入力ﾌｧｲﾙが存在しません(%s)";
const char* const MSG_BAD_OUTPUT_NAME = "出力ﾌｧｲﾙ名の指定がおかしい(%s)";
const char* const MSG_NO_ROOM = "出力先の容量が足りません(%s)";
const char* const MSG_NO_WORK_ROOM = "ﾜｰｸﾃﾞｨﾚｸﾄﾘの容量が足りません(%s)";
const char* const MSG_SAME_AS_INPUT = "入力ﾌｧｲﾙと同じﾌｧｲﾙは指定できません(%s)";
const char* const MSG_OPEN_INPUT = "入力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
const char* const MSG_IN_USE = "入力ﾌｧｲﾙは他で使用中です(%s)";
const char* const MSG_INPUT_TOO_LARGE = "入力ﾌｧｲﾙが大きすぎます(%s)";
const char* const MSG_BAD_REPORT_NAME = "ﾚﾎﾟｰﾄﾌｧｲﾙ名の指定がおかしい(%s)";
const char* const MSG_JOIN_FEW = "つなげる入力ﾌｧｲﾙが足りません(%s)";

// Help and version, in the spellings of the host's tools and of DOS.
const char* const HELP_ARGS[] = {"--help", "-?", "/?"};
const char* const VERSION_ARG = "--version";
constexpr int EXIT_HELP = 0;

const char* const BACKUP_EXT = ".BAK";
const char* const WORK_NAME = "~QUILVEX";
const char* const WORK_EXT = ".$$$";
const char* const STDIN_NAME = "-";  // as the input's name: standard input

const char* input_arg;       // the input's name as typed, for a late message
int input_dir_cut;           // the input's directory did not fit in `dir`
const char* backup_dir_arg;  // the -B argument that gave the backup's directory
const char* work_dir_arg;    // the -W argument that gave the work file's directory

[[noreturn]] void fail(const char* message_utf8, const char* quoted) {
    show_usage(msg_format(sjis(message_utf8), quoted));
    std::exit(EXIT_USAGE);
}

// An argument that reached the program with the host's bytes, for it has no
// code page 932 form: it is quoted as it was typed.
[[noreturn]] void fail_host_arg(const char* message_utf8, const char* host_arg) {
    show_usage_host_arg(sjis(message_utf8), host_arg);
    std::exit(EXIT_USAGE);
}

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A directory option: the whole text names a directory, which becomes the
// record's drive and dir (ending with a separator); name and ext stay empty.
// -1 when it is not a valid path or does not fit in `dir`.
int set_directory(PathRecord* record, const char* text) {
    char full[PATH_FIELD];
    if (!make_full_path(full, text, PATH_FIELD)) return -1;
    const char* dir = full + 2;  // past "X:"
    size_t len = std::strlen(dir);
    size_t add = ends_with_separator(dir, len) ? 0 : 1;
    if (len + add > DIR_FIELD - 1) return -1;
    std::memcpy(record->path, full, sizeof full);
    record->drive[0] = full[0];
    record->drive[1] = ':';
    record->drive[2] = '\0';
    std::memcpy(record->dir, dir, len);
    if (add) record->dir[len++] = '\\';
    record->dir[len] = '\0';
    record->name[0] = '\0';
    record->ext[0] = '\0';
    return 0;
}

// A -B or -W directory: valid, and one that exists, so that a mistyped
// name is told here rather than by a create that fails in the middle of a run.
int set_option_directory(PathRecord* record, const char* text) {
    if (set_directory(record, text) != 0) return -1;
    return dos_is_directory(record->path) ? 0 : -1;
}

// -L: the report of the run, on the console or, with a name, into that file.
// A bare -L leaves a name given by an earlier one in place.
void take_report_option(const char* arg) {
    opt_report = 1;
    if (!arg[2]) return;
    if (!make_full_path(report_path, arg + 2, PATH_FIELD)) fail(MSG_BAD_REPORT_NAME, arg);
}

void take_option(const char* arg) {
    const char* value = arg + 2;
    switch (upper_ascii(arg[1])) {
    case 'S':
        opt_quiet = 1;
        break;
    case 'B':
        opt_backup = 1;
        if (*value) {
            if (set_option_directory(&backup_file, value) != 0) fail(MSG_BAD_BACKUP_DIR, arg);
            backup_dir_arg = arg;
        }
        break;
    case 'W':
        opt_work = 1;
        if (set_option_directory(&work_file, value) != 0) fail(MSG_BAD_WORK_DIR, arg);
        work_dir_arg = arg;
        break;
    case 'C':
        opt_copy_stamp = 1;
        break;
    case 'D':
        if (stamp_set_date(arg, &requested_stamp) != 0) fail(MSG_BAD_PARAMETER, arg);
        opt_date = 1;
        break;
    case 'T':
        if (stamp_set_time(arg, &requested_stamp) != 0) fail(MSG_BAD_PARAMETER, arg);
        opt_time = 1;
        break;
    case 'L':
        take_report_option(arg);
        break;
    case 'J':
        break;  // found before the arguments are read: it decides what the names are
    case 'R':
        if (stamp_read_file(value, &requested_stamp) != 0) fail(MSG_BAD_REF_FILE, arg);
        opt_ref_stamp = 1;
        break;
    default:
        fail(MSG_BAD_PARAMETER, arg);
    }
}

int is_missing(int dos_error) {
    return dos_error == DOSERR_FILE_NOT_FOUND || dos_error == DOSERR_PATH_NOT_FOUND ||
           dos_error == DOSERR_INVALID_DRIVE;
}

// Facts of the opened input: a disk file's stamp and length (a log is
// indexed by signed 32-bit offsets: 2 GB or more, or a length that cannot be
// told, is refused before anything is written); a pipe or a device has
// neither and is read once, in order.
void take_opened_input(int handle) {
    input_handle = handle;
    uint16_t info = 0;
    if (dos_devinfo(handle, &info) != 0) fail(MSG_OPEN_INPUT, input_file.path);
    dos_get_ftime(handle, &input_file.stamp);
    if (info & DOS_DEVINFO_DEVICE) {
        input_is_stream = 1;
        input_file.size = 0;
        return;
    }
    int64_t size = 0;
    if (dos_size64(handle, &size) != 0 || size >= LOG_SIZE_LIMIT) fail(MSG_INPUT_TOO_LARGE, input_file.path);
    input_file.size = static_cast<int32_t>(size);
}

void take_input(const char* arg) {
    input_arg = arg;
    if (std::strcmp(arg, STDIN_NAME) == 0) {
        // Standard input: it has no name, so no copy can stand beside it.
        std::strcpy(input_file.path, STDIN_NAME);
        input_dir_cut = 1;
        take_opened_input(DOS_STDIN);
        return;
    }
    if (!make_full_path(input_file.path, arg, PATH_FIELD)) fail(MSG_BAD_INPUT_NAME, arg);
    int cut = split_path(input_file.path, input_file.drive, input_file.dir, input_file.name, input_file.ext);
    input_dir_cut = (cut & SPLIT_CUT_DIR) != 0;
    int handle = dos_open(input_file.path, DOS_READ);
    if (handle < 0) {
        // Only a name that is not there is missing; a file that may not be
        // read, or a directory, is there and cannot be opened.
        int e = dos_last_error();
        if (e == DOSERR_SHARING_VIOLATION) fail(MSG_IN_USE, input_file.path);
        if (!is_missing(e)) fail(MSG_OPEN_INPUT, input_file.path);
        fail(MSG_NO_INPUT, arg);
    }
    take_opened_input(handle);
}

void take_output(const char* arg) {
    if (!make_full_path(output_file.path, arg, PATH_FIELD)) fail(MSG_BAD_OUTPUT_NAME, arg);
    split_path(output_file.path, output_file.drive, output_file.dir, output_file.name, output_file.ext);
}

// A copy beside the input is named from the input's fields; a directory
// that did not fit in `dir` would put it somewhere else.
void require_input_dir() {
    if (input_dir_cut) fail(MSG_BAD_INPUT_NAME, input_arg);
}

// The free space of the file system that will hold target, compared in 64
// bits. A directory whose free space cannot be read passes: the open that
// follows reports the path if it is unusable.
void check_room(const PathRecord& target, const char* message_utf8) {
    uint64_t free_bytes = 0;
    if (dos_get_free_path(target.path, &free_bytes) != 0) return;
    int64_t need = input_file.size > 0 ? input_file.size : 0;
    if (free_bytes < static_cast<uint64_t>(need)) fail(message_utf8, target.drive);
}

// Writing target must not destroy the input that is still to be read:
// another spelling, a symbolic or a hard link of the input is the input.
void refuse_input(const PathRecord& target) {
    if (dos_same_file_handle(input_handle, target.path)) fail(MSG_SAME_AS_INPUT, target.path);
}

// A backup beside the input: the input's name with its last extension
// replaced by ".BAK", or ".BAK" added when it has none. A name that is all
// extension (".profile") keeps it, so that its backup is not just ".BAK".
void name_backup(PathRecord* backup) {
    if (!backup->name[0]) std::strcpy(backup->name, backup->ext);
    std::strcpy(backup->ext, BACKUP_EXT);
}

// The path of a copy from its fields. A copy beside the input is placed by
// the input's name, one in a -B or -W directory by that option: the argument
// that placed it is the one refused when the path would pass 79 characters.
void merge_copy_path(PathRecord* copy, const char* dir_arg, const char* dir_message_utf8) {
    if (merge_path(copy->path, copy->drive, copy->dir, copy->name, copy->ext) == 0) return;
    if (dir_arg) fail(dir_message_utf8, dir_arg);
    fail(MSG_BAD_INPUT_NAME, input_arg);
}

int is_one_of(const char* arg, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(arg, names[i]) == 0) return 1;
    return 0;
}

// The first --help, -?, /? or --version on the command line is answered
// before any other argument is looked at, whatever -S says, and ends the
// program with status 0.
void answer_help(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (is_one_of(argv[i], HELP_ARGS, sizeof HELP_ARGS / sizeof HELP_ARGS[0])) {
            show_help();
            std::exit(EXIT_HELP);
        }
        if (std::strcmp(argv[i], VERSION_ARG) == 0) {
            show_version();
            std::exit(EXIT_HELP);
        }
    }
}

// The copy of an in-place run: "~QUILVEX.$$$" in the directory of the work
// file's record, which the -B or -W argument dir_arg placed (none: the input).
void name_work_file(const char* dir_arg, const char* dir_message_utf8) {
    std::strcpy(work_file.name, WORK_NAME);
    std::strcpy(work_file.ext, WORK_EXT);
    merge_copy_path(&work_file, dir_arg, dir_message_utf8);
    refuse_input(work_file);
}

// -J: anywhere on the command line, it makes every file name but the last an
// input, so it is looked for before the names are read. The index of the
// last file name, or 0 without -J. joined_by: the -J argument as typed.
const char* joined_by;
int find_join(int argc, char** argv) {
    int last_name = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '-' && upper_ascii(arg[1]) == 'J') {
            opt_join = 1;
            joined_by = arg;
        } else if (arg[0] != '-' || std::strcmp(arg, STDIN_NAME) == 0) {
            last_name = i;
        }
    }
    return opt_join ? last_name : 0;
}

// One input of a joined log, checked as a single input is. Standard input
// may be one of them once; so may any input read once (a pipe, a device),
// whose copy is the work file.
void take_join_input(const char* arg) {
    int16_t streams_before = input_is_stream;
    if (std::strcmp(arg, STDIN_NAME) == 0) {
        for (uint16_t k = 0; k < join_count; ++k)
            if (std::strcmp(join_inputs[k].file.path, STDIN_NAME) == 0) fail(MSG_BAD_PARAMETER, arg);
    }
    input_is_stream = 0;
    take_input(arg);
    int16_t is_stream = input_is_stream;
    if (is_stream && streams_before) fail(MSG_BAD_PARAMETER, arg);
    input_is_stream = streams_before || is_stream;
    if (join_add_input(is_stream) != 0) fail(MSG_BAD_PARAMETER, arg);
}

// After the names: at least two inputs, an output that is none of them, and
// a joined log below 2 GB. The last input stands for the inputs from here
// on (its stamp is the one -C takes), with the length of all of them.
void settle_join() {
    if (join_count < 2) fail(MSG_JOIN_FEW, joined_by);
    int64_t total = 0;
    for (uint16_t k = 0; k < join_count; ++k) {
        const JoinInput& in = join_inputs[k];
        if (dos_same_file_handle(in.handle, output_file.path)) fail(MSG_SAME_AS_INPUT, output_file.path);
        total += in.file.size;
        if (total >= LOG_SIZE_LIMIT) fail(MSG_INPUT_TOO_LARGE, in.file.path);
    }
    input_file = join_inputs[join_count - 1].file;
    input_file.size = static_cast<int32_t>(total);
    input_handle = -1;
}

}  // namespace

void parse_command_line(int argc, char** argv) {
    answer_help(argc, argv);
    int last_name = find_join(argc, argv);
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!dos_arg_valid(i)) fail_host_arg(MSG_BAD_PARAMETER, arg);
        int stdin_name = (files == 0 || opt_join) && std::strcmp(arg, STDIN_NAME) == 0;
        if (arg[0] == '-' && !stdin_name) {
            take_option(arg);
        } else if (opt_join) {
            // Every name but the last is an input; the last, the output.
            if (i != last_name)
                take_join_input(arg);
            else if (stdin_name)
                fail(MSG_BAD_PARAMETER, arg);  // the output is a file
            else
                take_output(arg);
            ++files;
        } else if (files == 0) {
            take_input(arg);
            ++files;
        } else if (files == 1) {
            take_output(arg);
            ++files;
        } else {
            fail(MSG_BAD_PARAMETER, arg);
        }
    }
    if (files == 0) {
        show_usage(nullptr);
        std::exit(EXIT_USAGE);
    }
    if (opt_join) settle_join();
    if (output_file.path[0]) {
        // A new output file: -B and -W had their directories validated only.
        refuse_input(output_file);
        check_room(output_file, MSG_NO_ROOM);
        // A log read once, from a pipe or a device, is copied as it is read
        // into the work file (the -W directory or the current one), which the
        // sorted log is then written from; the free space it needs is known
        // only once it is copied.
        if (input_is_stream) {
            if (!(opt_work && work_file.path[0])) {
                set_directory(&work_file, "");
                work_dir_arg = nullptr;
            }
            name_work_file(work_dir_arg, MSG_BAD_WORK_DIR);
        }
        opt_backup = 0;
        opt_work = 0;
    } else if (std::strcmp(input_file.path, STDIN_NAME) == 0) {
        fail(MSG_BAD_PARAMETER, STDIN_NAME);  // standard input cannot be replaced
    } else {
        output_file = input_file;
        if (opt_backup) {
            if (!backup_file.path[0]) {
                require_input_dir();
                backup_file = input_file;
                name_backup(&backup_file);
            } else {
                std::strcpy(backup_file.name, input_file.name);
                std::strcpy(backup_file.ext, input_file.ext);
            }
            merge_copy_path(&backup_file, backup_dir_arg, MSG_BAD_BACKUP_DIR);
            opt_work = 0;
            refuse_input(backup_file);
            // The copy is made under the work file's name beside the backup
            // and takes the backup's name only once the sorted log is complete.
            work_file = backup_file;
            name_work_file(backup_dir_arg, MSG_BAD_BACKUP_DIR);
            check_room(backup_file, MSG_NO_ROOM);
        } else {
            const char* placed_by = work_dir_arg;
            if (!(opt_work && work_file.path[0])) {
                require_input_dir();
                work_file = input_file;
                placed_by = nullptr;
            }
            name_work_file(placed_by, MSG_BAD_WORK_DIR);
            opt_work = 1;
            opt_backup = 0;
            check_room(work_file, MSG_NO_WORK_ROOM);
        }
    }
    // After every argument, so it overrides -D, -T and -R wherever it stood.
    if (opt_copy_stamp) requested_stamp = input_file.stamp;
}
