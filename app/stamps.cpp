// Output time stamps in the packed DOS form only: the options set words of
// requested_stamp, and the output receives them just before it is closed.
#include "app/stamps.h"

#include "app/cmdline.h"

namespace {

// Positions of the fields in "-Dyyyy/mm/dd" and "-Thh:mm:ss".
constexpr int DATE_YEAR_AT = 2, DATE_MONTH_AT = 7, DATE_DAY_AT = 10;
constexpr int TIME_HOUR_AT = 2, TIME_MINUTE_AT = 5, TIME_SECOND_AT = 8;
constexpr int DOS_YEAR_BASE = 1980;

int is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int16_t stamp_number(const char* text) {
    while (is_space(*text)) ++text;
    int negative = 0;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint16_t value = 0;  // the conversion wraps as a 16-bit one does
    for (; *text >= '0' && *text <= '9'; ++text) value = static_cast<uint16_t>(value * 10 + (*text - '0'));
    if (negative) value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}

void stamp_set_date(const char* arg, DosStamp* stamp) {
    int year = stamp_number(arg + DATE_YEAR_AT);
    int month = stamp_number(arg + DATE_MONTH_AT);
    int day = stamp_number(arg + DATE_DAY_AT);
    stamp->date = static_cast<uint16_t>(((year - DOS_YEAR_BASE) & 0x7F) << 9 | (month & 0x0F) << 5 | (day & 0x1F));
}

void stamp_set_time(const char* arg, DosStamp* stamp) {
    int hours = stamp_number(arg + TIME_HOUR_AT);
    int minutes = stamp_number(arg + TIME_MINUTE_AT);
    int halves = stamp_number(arg + TIME_SECOND_AT) / 2;  // toward zero, an odd second rounds down
    stamp->time = static_cast<uint16_t>((hours & 0x1F) << 11 | (minutes & 0x3F) << 5 | (halves & 0x1F));
}

int stamp_read_file(const char* path, DosStamp* stamp) {
    int handle = dos_open(path, DOS_READ);
    if (handle < 0) return -1;
    dos_get_ftime(handle, stamp);
    dos_close(handle);
    return 0;
}

void apply_output_stamp(int handle) {
    if (!opt_copy_stamp && !opt_ref_stamp && !opt_time && !opt_date) return;
    dos_get_ftime(handle, &output_file.stamp);
    if (opt_copy_stamp || opt_ref_stamp) output_file.stamp = requested_stamp;
    else if (opt_time) output_file.stamp.time = requested_stamp.time;
    else output_file.stamp.date = requested_stamp.date;
    dos_set_ftime(handle, &output_file.stamp);
}
