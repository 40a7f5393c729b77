// The conference rooms of a log, and the room each message number stands
// under. A log holds one room; messages of several rooms whose numbers
// overlap are still ordered as one room, and the run says so.
#pragma once
#include <cstdint>

// A header's number has three or five digits: every number is below this,
// so a table indexed by number is bounded whatever the log's length.
constexpr int32_t NUMBER_LIMIT = 100000;

// Values of number_room: the room of every copy of a number so far.
constexpr uint16_t ROOM_UNSEEN = 0;       // no message of that number
constexpr uint16_t ROOM_NONE = 1;         // only before any conference header
constexpr uint16_t ROOM_FIRST = 2;        // the first room named
constexpr uint16_t ROOM_SEVERAL = 0xFFFF; // under headers of two or more rooms
// Rooms kept by name; every further one is counted as one room, "ROOM_OTHERS".
constexpr uint16_t ROOM_NAMES_MAX = 1000;
constexpr uint16_t ROOM_OTHERS = ROOM_FIRST + ROOM_NAMES_MAX;
constexpr uint16_t ROOM_TABLE = ROOM_OTHERS + 1;  // ids below this

struct Room {
    char* name;         // code page 932, trimmed, NUL-terminated; null for ROOM_NONE and ROOM_OTHERS
    uint32_t messages;  // message headers that stand under it
};

extern Room rooms[ROOM_TABLE];          // by room id; rooms[ROOM_NONE] counts the messages under no room
extern uint16_t room_count;             // ids in use: ROOM_FIRST + rooms named (+1 once ROOM_OTHERS is)
extern uint16_t number_room[NUMBER_LIMIT];
extern uint32_t room_overlaps;          // numbers under headers of two or more rooms

// Every later message stands under the room that this conference-header
// line names (the text between "- " and "MES(", spaces trimmed).
void room_enter(const char* conference_line);
// A message header of this number under the current room. The common case
// (a number seen before under the same room, or the room's first of it)
// costs one compare and two stores, in line.
extern uint16_t current_room;
void room_add_rare(int32_t number);
inline void room_add_message(int32_t number) {
    rooms[current_room].messages++;
    uint16_t& seen = number_room[number];
    if (seen == current_room) return;
    if (seen == ROOM_UNSEEN) {
        seen = current_room;
        return;
    }
    room_add_rare(number);
}
// One run's rooms forgotten (names freed): the state of the program's start.
void rooms_reset();
