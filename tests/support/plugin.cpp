/*
 * Opens a module by name through libltdl and looks up its symbols, throwing when either fails.
 */
#include "plugin.h"

#include "sandbox.h"

namespace testsupport {

Plugin::Plugin(const std::string &module, const char *dir)
{
    lt_dlinit();
    if (dir) {
        lt_dladdsearchdir(dir);
    } else {
        lt_dladdsearchdir(display_plugin_dir());
        lt_dladdsearchdir(board_plugin_dir());
    }
    // Tries the name with libltdl's known extensions, so `module` needs none.
    handle_ = lt_dlopenext(module.c_str());
    if (!handle_) throw std::runtime_error("cannot load " + module + ": " + lt_dlerror());
}

Plugin::~Plugin()
{
    // Closed first, since lt_dlexit may shut libltdl down.
    lt_dlclose(handle_);
    lt_dlexit();
}

void *Plugin::address(const char *name) const
{
    void *p = lt_dlsym(handle_, name);
    if (!p) throw std::runtime_error(std::string("missing symbol ") + name);
    return p;
}

}  // namespace testsupport
