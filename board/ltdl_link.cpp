// The standard error stream as the copy of libltdl in this library reaches
// it (it reports an exhausted memory there): through this pointer, set when
// the library is loaded, rather than by a direct reference into the C
// library, which a shared library cannot hold.
#include <cstdio>

extern "C" {
__attribute__((visibility("hidden"))) std::FILE *klavo_ltdl_stderr = stderr;
}
