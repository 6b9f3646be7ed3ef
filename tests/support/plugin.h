// Loads one built plug-in directly through libltdl, for tests that call a
// driver's entry points and support functions themselves.
#pragma once

#include "entry_table.h"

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

    // The plug-in's entry points bound into its kind's table; a missing
    // required one throws with its name.
    template <class Table, std::size_t N>
    Table bind(const entries::Entry<Table> (&list)[N]) const
    {
        Table table{};
        const char *missing = entries::bind(table, list, [this](const char *name) { return lt_dlsym(handle_, name); });
        if (missing) throw std::runtime_error(std::string("plug-in lacks ") + missing);
        return table;
    }

private:
    lt_dlhandle handle_ = nullptr;
};

}  // namespace testsupport
