// Program start on the host: the test faults, the settings, the charset, the
// drive table, the heap, the EMS and XMS drivers, and the arguments in code
// page 932.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform/drivers/drivers_setup.h"
#include "platform/dos/farheap.h"
#include "platform/host/faults.h"
#include "platform/host/host.h"
#include "platform/dos/plat_internal.h"
#include "platform/dos/startup.h"

constexpr uint32_t KB = 1024;

namespace {
std::vector<bool> arg_converted;  // per argument: it had a code page 932 form
}  // namespace

const char* plat_reload() {
    static std::string error;
    PlatSettings s;
    if (!settings_read(&s, &error)) {
        charset_set_utf8(s.utf8);
        return error.c_str();
    }
    plat_settings = s;
    charset_set_utf8(s.utf8);
    drives_setup(s);
    far_set_capacity(s.convmem_kb * KB);
    return nullptr;
}

char** plat_startup(int* argc, char** argv) {
    console_setup();
    const char* error = faults_startup();  // first: the counts file covers every way out
    if (!error) error = plat_reload();
    if (error) {
        std::string line = error;
        line += '\n';
        con_err(line.c_str());
        con_flush();
        std::exit(1);
    }
    emsdrv_setup(plat_settings.ems_kb);
    xmsdrv_setup(plat_settings.xms_kb);
    // An argument without a code page 932 form passes with the host's bytes
    // and is marked, so that the command line refuses it: read as code page
    // 932 those bytes could name another file.
    static std::vector<std::string> args;
    static std::vector<char*> ptrs;
    std::vector<std::string> host = host_arguments(*argc, argv);
    args.assign(host.size(), std::string());
    arg_converted.assign(host.size(), true);
    for (size_t i = 0; i < host.size(); ++i) {
        if (host_to_cp932(host[i], &args[i])) continue;
        args[i] = host[i];
        arg_converted[i] = false;
    }
    ptrs.clear();
    for (auto& a : args) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    *argc = int(args.size());
    return ptrs.data();
}

int dos_arg_valid(int index) {
    if (index < 0 || size_t(index) >= arg_converted.size()) return 1;
    return arg_converted[size_t(index)] ? 1 : 0;
}
