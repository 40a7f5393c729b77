// EMS service layer: the only code that talks to the expanded-memory driver
// (LIM EMS 4.0 through INT 67h). Handles are 16-bit signed, -1 = none.
#pragma once
#include <cstdint>

int16_t ems_installed();                           // 0 ready, -1 no driver, -2 older than 4.0
void ems_stat(int16_t* max, int16_t* free);        // total and unallocated pages
int16_t ems_open(int16_t pages);                   // new handle, or -1
int16_t ems_frame(uint8_t** frame);                // page frame (offset 0); number of mappable pages
int16_t ems_mapping(int16_t handle, int16_t physical, int16_t logical);  // 0 or -1
void ems_close(int16_t handle);
int16_t ems_resize(int16_t handle, int16_t pages); // 0 or -1
int16_t ems_name_set(int16_t handle, char* name);  // 0 or -1; name cut to 8 characters
int16_t ems_name_handle(char* name);               // handle, or -1
