// The test driver's record, reached through the module the library loaded.
#pragma once

#include "fake_record.h"

#include <dlfcn.h>
#include <stdexcept>

inline FakeRecord &fake()
{
    void *module = dlopen("libtaktilofk-7.so", RTLD_NOW | RTLD_NOLOAD);
    if (!module) throw std::runtime_error("the test driver is not loaded");
    auto *record = static_cast<FakeRecord *>(dlsym(module, "fake_record"));
    dlclose(module);
    return *record;
}
