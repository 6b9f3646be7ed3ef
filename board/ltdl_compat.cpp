// Names of libltdl 1.5 that libltdl 2.4 dropped, kept for applications
// written against the older interface. Each forwards to the function that
// took its place, in the copy of libltdl linked into this library.
// Also lt_dlhandle_map, in place of libltdl's own, which calls back on the
// first module for ever.
#include "klavo.h"

namespace {

// A module interface that accepts every module: iterating with it visits
// all loaded modules, as the older functions did. Registered on first use
// and kept for the life of the process.
lt_dlinterface_id every_module()
{
    static lt_dlinterface_id all = lt_dlinterface_register("libklavo: every module", nullptr);
    return all;
}

const lt_dlvtable *loader_table(lt_dlloader place)
{
    const lt_dlvtable *table = place ? lt_dlloader_get(place) : nullptr;
    if (!table) lt_dlseterror(LT_ERROR_INVALID_LOADER);
    return table;
}

}  // namespace

extern "C" {

KLAVO_API lt_dlinterface_id lt_dlcaller_register(void)
{
    return lt_dlinterface_register("libklavo: caller", nullptr);
}

// Visits the modules that the interface accepts, in libltdl's order. The
// next module is found before func runs, so func may close the one it gets.
KLAVO_API int lt_dlhandle_map(lt_dlinterface_id iface, int (*func)(lt_dlhandle handle, void *data), void *data)
{
    for (lt_dlhandle module = lt_dlhandle_iterate(iface, nullptr); module;) {
        lt_dlhandle next = lt_dlhandle_iterate(iface, module);
        if (int result = func(module, data)) return result;
        module = next;
    }
    return 0;
}

// As in libltdl 1.5: 1 as soon as func returns non-zero, else 0.
KLAVO_API int lt_dlforeach(int (*func)(lt_dlhandle handle, void *data), void *data)
{
    lt_dlinterface_id all = every_module();
    if (!all) return 1;
    return lt_dlhandle_map(all, func, data) != 0 ? 1 : 0;
}

KLAVO_API lt_dlhandle lt_dlhandle_next(lt_dlhandle place)
{
    lt_dlinterface_id all = every_module();
    return all ? lt_dlhandle_iterate(all, place) : nullptr;
}

KLAVO_API lt_user_data const *lt_dlloader_data(lt_dlloader place)
{
    const lt_dlvtable *table = loader_table(place);
    return table ? &table->dlloader_data : nullptr;
}

KLAVO_API const char *lt_dlloader_name(lt_dlloader place)
{
    const lt_dlvtable *table = loader_table(place);
    return table ? table->name : nullptr;
}

KLAVO_API int lt_dlmutex_register(lt_dlmutex_lock *lock, lt_dlmutex_unlock *unlock, lt_dlmutex_seterror *seterror,
                                  lt_dlmutex_geterror *geterror)
{
    const bool all = lock && unlock && seterror && geterror;
    const bool none = !lock && !unlock && !seterror && !geterror;
    if (all || none) return 0;
    lt_dlseterror(LT_ERROR_INVALID_MUTEX_ARGS);
    return 1;
}

}  // extern "C"
