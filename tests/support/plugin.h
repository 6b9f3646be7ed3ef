// Loads one built plug-in directly through libltdl, for tests that call a
// driver's entry points and support functions themselves.
#pragma once

#include <ltdl.h>
#include <stdexcept>
#include <string>

namespace testsupport {

class Plugin {
public:
    // module: "libtaktiloeu", "libklavocp", ... found in the build tree.
    explicit Plugin(const std::string &module);
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    void *address(const char *name) const;

    template <class F>
    F *fn(const char *name) const
    {
        return reinterpret_cast<F *>(address(name));
    }

private:
    lt_dlhandle handle_ = nullptr;
};

}  // namespace testsupport
