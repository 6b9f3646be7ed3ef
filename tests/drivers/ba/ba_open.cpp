// Opens the BrlAPI plug-in named by its path on the device setting given,
// prints the plug-in's result and error text ("0 Cannot ..." / "1 ..."),
// closes it again and exits 0 when the open succeeded. Run by the tests as a
// set-group-ID copy, so that the plug-in sees a process with elevated
// privileges.
#include "brl_driver.h"

#include <cstdio>
#include <dlfcn.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ba_open PLUGIN DEVICE\n");
        return 2;
    }
    void *plugin = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        std::fprintf(stderr, "ba_open: %s\n", ::dlerror());
        return 2;
    }
    auto initbrl = reinterpret_cast<char (*)(display_info *, const char *)>(::dlsym(plugin, "initbrl"));
    auto closebrl = reinterpret_cast<void (*)(display_info *)>(::dlsym(plugin, "closebrl"));
    auto geterror = reinterpret_cast<const char *(*)()>(::dlsym(plugin, "taktiloi_geterror"));
    if (!initbrl || !closebrl || !geterror) {
        std::fprintf(stderr, "ba_open: not a display plug-in: %s\n", argv[1]);
        return 2;
    }
    display_info info{};
    const char ok = initbrl(&info, argv[2]);
    std::printf("%d %s\n", ok, geterror());
    closebrl(&info);
    return ok ? 0 : 1;
}
