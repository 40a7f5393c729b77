// Installs the software EMS and XMS drivers with the memory the settings
// give them (KB; 0 = no driver). Called by plat_startup, and by tests.
#pragma once
#include <cstdint>

void emsdrv_setup(uint32_t kb);
void xmsdrv_setup(uint32_t kb);
