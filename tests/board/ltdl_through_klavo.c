/*
 * A C program linked against libklavo-1 alone (no libltdl of its own) that
 * uses libltdl through it: the current interface, the names kept from
 * libltdl 1.5 and the allocator hooks. Argument: the keyboard plug-in
 * directory. Exit status 0 when every check holds.
 */
#include "klavo.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                              \
    do {                                                                              \
        if (!(condition)) {                                                           \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                               \
        }                                                                             \
    } while (0)

struct visit {
    int count;
    lt_dlhandle seen;
};

static int count_module(lt_dlhandle handle, void *data)
{
    struct visit *v = data;
    const lt_dlinfo *info = lt_dlgetinfo(handle);
    if (info && info->name && strcmp(info->name, "libklavono") == 0) {
        ++v->count;
        v->seen = handle;
    }
    return 0;
}

static int stop_at_first(lt_dlhandle handle, void *data)
{
    (void)handle;
    ++*(int *)data;
    return 7;
}

/* Counts the calls, and those for each plug-in; gives up with 99 long
 * before a loop would end. */
struct calls {
    int total, none, concept;
};

static int count_calls(lt_dlhandle handle, void *data)
{
    struct calls *c = data;
    const lt_dlinfo *info = lt_dlgetinfo(handle);
    if (info && info->name && strcmp(info->name, "libklavono") == 0) ++c->none;
    if (info && info->name && strcmp(info->name, "libklavocp") == 0) ++c->concept;
    return ++c->total > 50 ? 99 : 0;
}

static void lock(void) {}
static void unlock(void) {}
static void set_error(const char *text) { (void)text; }
static const char *get_error(void) { return "none"; }

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s PLUGIN-DIRECTORY\n", argv[0]);
        return 2;
    }
    CHECK(lt_dlmalloc == malloc && lt_dlrealloc == realloc && lt_dlfree == free);

    CHECK(lt_dlinit() == 0);
    CHECK(lt_dladdsearchdir(argv[1]) == 0);
    lt_dlhandle none = lt_dlopenext("libklavono");
    CHECK(none != NULL);
    if (!none) {
        fprintf(stderr, "lt_dlopenext: %s\n", lt_dlerror());
        return 1;
    }
    const char *(*ident)(void) = (const char *(*)(void))lt_dlsym(none, "identbrd");
    CHECK(ident && strcmp(ident(), "Fake") == 0);

    /* Modules, through the names of libltdl 1.5. */
    struct visit v = {0, NULL};
    CHECK(lt_dlforeach(count_module, &v) == 0);
    CHECK(v.count == 1 && v.seen == none);
    int calls = 0;
    CHECK(lt_dlforeach(stop_at_first, &calls) == 1);
    CHECK(calls == 1);
    /* With a second module loaded, each is visited once. */
    lt_dlhandle concept = lt_dlopenext("libklavocp");
    CHECK(concept != NULL);
    lt_dlinterface_id every = lt_dlinterface_register("every module", NULL);
    int modules = 0; /* libltdl holds a module of its own besides the two */
    for (lt_dlhandle h = lt_dlhandle_iterate(every, NULL); h && modules < 50; h = lt_dlhandle_iterate(every, h)) ++modules;
    struct calls mapped = {0, 0, 0}, visited = {0, 0, 0};
    CHECK(lt_dlhandle_map(every, count_calls, &mapped) == 0);
    CHECK(mapped.total == modules && mapped.none == 1 && mapped.concept == 1);
    CHECK(lt_dlforeach(count_calls, &visited) == 0);
    CHECK(visited.total == modules && visited.none == 1 && visited.concept == 1);
    CHECK(lt_dlclose(concept) == 0);
    lt_dlinterface_free(every);
    int found = 0;
    for (lt_dlhandle h = lt_dlhandle_next(NULL); h; h = lt_dlhandle_next(h)) found += h == none;
    CHECK(found == 1);

    /* Caller data under a key of lt_dlcaller_register. */
    lt_dlinterface_id key = lt_dlcaller_register();
    lt_dlinterface_id other = lt_dlcaller_register();
    CHECK(key != NULL && other != NULL && key != other);
    static int datum;
    lt_dlcaller_set_data(key, none, &datum);
    CHECK(lt_dlcaller_get_data(key, none) == &datum);
    CHECK(lt_dlcaller_get_data(other, none) == NULL);
    lt_dlinterface_free(other);
    lt_dlinterface_free(key);

    /* Loaders. */
    lt_dlloader first = lt_dlloader_next(NULL);
    CHECK(first != NULL);
    const char *name = lt_dlloader_name(first);
    CHECK(name != NULL);
    if (name) CHECK(lt_dlloader_find(name) == lt_dlloader_get(first));
    CHECK(lt_dlloader_data(first) == &lt_dlloader_get(first)->dlloader_data);
    CHECK(lt_dlloader_name(NULL) == NULL);
    CHECK(lt_dlerror() != NULL);
    CHECK(lt_dlloader_data(NULL) == NULL);

    /* Lock callbacks: all or none. */
    CHECK(lt_dlmutex_register(lock, unlock, set_error, get_error) == 0);
    CHECK(lt_dlmutex_register(NULL, NULL, NULL, NULL) == 0);
    CHECK(lt_dlmutex_register(lock, NULL, NULL, NULL) != 0);
    CHECK(lt_dlerror() != NULL);

    CHECK(lt_dlclose(none) == 0);
    CHECK(lt_dlexit() == 0);
    if (failures == 0) printf("libltdl through libklavo-1: all checks hold\n");
    return failures == 0 ? 0 : 1;
}
