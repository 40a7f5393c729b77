// The environment as the system sees it: host values read at the time of the
// call, in code page 932 (converted on a UTF-8 host). A value with no code
// page 932 form cannot be given as it is: its bytes read as code page 932
// could name another directory (95 5C is 表), and giving none would make
// VMTMP look unset, putting the swap file in the current directory. It comes
// back as DOS_UNUSABLE_VALUE, which names no directory, so the disk store
// reports that it cannot create its file and the run goes on without it.
#include <map>
#include <string>

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"

const char* dos_getenv(const char* name) {
    dos_check_break();
    std::string v;
    if (!host_getenv(name, &v)) return nullptr;
    // One value per name; a later call for the name replaces it.
    static std::map<std::string, std::string> values;
    std::string cp932;
    if (!host_to_cp932(v, &cp932)) return DOS_UNUSABLE_VALUE;
    std::string& slot = values[name];
    slot = cp932;
    return slot.c_str();
}
