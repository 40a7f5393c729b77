// The environment as the system sees it: host values read at the time of the
// call, in code page 932 (converted on a UTF-8 host).
#include <cstdlib>
#include <map>
#include <string>

#include "platform/dos.h"
#include "platform/plat_internal.h"

const char* dos_getenv(const char* name) {
    dos_check_break();
    const char* v = std::getenv(name);
    if (!v || !charset_utf8()) return v;
    // One converted value per name; a later call for the name replaces it.
    static std::map<std::string, std::string> values;
    std::string cp932;
    if (!host_to_cp932(v, &cp932)) return nullptr;  // no code page 932 form: no usable value
    std::string& slot = values[name];
    slot = cp932;
    return slot.c_str();
}
