// The conference rooms of a log. The scan names the room of every message
// (the latest conference header above it) and records, per number, the
// room its copies stand under: one 16-bit id per possible number, a table
// bounded by the five digits of a header, however many messages the log
// holds. A log of one room costs one compare per message.
#include "app/rooms.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"

Room rooms[ROOM_TABLE];
uint16_t room_count = ROOM_FIRST;
uint16_t number_room[NUMBER_LIMIT];
uint32_t room_overlaps = 0;

uint16_t current_room = ROOM_NONE;

namespace {

// Set once a scan has written the tables: the next one clears them (the
// program's start has them zero).
int rooms_used = 0;
// The raw text of the current room's last header, between "- " and "MES(":
// a header that repeats it names the same room without a look-up.
char* current_key = nullptr;
size_t current_key_len = 0;

const char* const MES_MARK = "MES(";

// The length of text without its leading and trailing spaces, half- and
// full-width (81h 40h), read character by character from its start so that
// no second byte is taken for a space. *from: where what is kept begins.
size_t trimmed(const char* text, size_t len, size_t* from) {
    size_t first = len;  // the first byte of the first character kept
    size_t last = 0;     // the byte after the last character kept
    for (size_t i = 0; i < len;) {
        size_t width = dos_dbcs_lead(static_cast<unsigned char>(text[i])) && i + 1 < len ? 2 : 1;
        int space = text[i] == ' ' || (width == 2 && static_cast<unsigned char>(text[i]) == 0x81 &&
                                       static_cast<unsigned char>(text[i + 1]) == 0x40);
        if (!space) {
            if (first == len) first = i;
            last = i + width;
        }
        i += width;
    }
    *from = first == len ? 0 : first;
    return first == len ? 0 : last - first;
}

char* copy_of(const char* text, size_t len) {
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

// The id of the room of that name, a new one if it is new.
uint16_t room_named(const char* name, size_t len) {
    for (uint16_t id = ROOM_FIRST; id < room_count && id < ROOM_OTHERS; ++id)
        if (std::strlen(rooms[id].name) == len && std::memcmp(rooms[id].name, name, len) == 0) return id;
    if (room_count < ROOM_OTHERS) {
        char* kept = copy_of(name, len);
        if (kept) {
            rooms[room_count].name = kept;
            return room_count++;
        }
    }
    // Beyond the rooms kept by name (or with no memory for one more name),
    // the rest are one room.
    if (room_count == ROOM_OTHERS) room_count = ROOM_TABLE;
    return ROOM_OTHERS;
}

}  // namespace

void room_enter(const char* conference_line) {
    const char* text = conference_line + 2;  // past "- "
    const char* mark = std::strstr(text, MES_MARK);
    // "MES(" may begin right after the "-": then no text names the room.
    size_t len = mark ? static_cast<size_t>(mark - text) : 0;
    if (current_key && len == current_key_len && std::memcmp(text, current_key, len) == 0) return;
    size_t from = 0;
    size_t name_len = trimmed(text, len, &from);
    current_room = room_named(text + from, name_len);
    std::free(current_key);
    current_key = copy_of(text, len);
    current_key_len = len;
}

void room_add_rare(int32_t number) {
    assert(number >= 0 && number < NUMBER_LIMIT);
    uint16_t& seen = number_room[number];
    if (seen == ROOM_SEVERAL) return;
    // A copy under no room counts for the room of its other copies.
    if (seen == ROOM_NONE) {
        seen = current_room;
    } else if (current_room != ROOM_NONE) {
        seen = ROOM_SEVERAL;
        room_overlaps++;
    }
}

void rooms_reset() {
    for (uint16_t id = ROOM_FIRST; id < ROOM_OTHERS && id < room_count; ++id) std::free(rooms[id].name);
    if (rooms_used) {
        std::memset(rooms, 0, sizeof rooms);
        std::memset(number_room, 0, sizeof number_room);
    }
    rooms_used = 1;
    room_count = ROOM_FIRST;
    room_overlaps = 0;
    current_room = ROOM_NONE;
    std::free(current_key);
    current_key = nullptr;
    current_key_len = 0;
}
