/*
 * Script launchers: console programs that run a Python script in an
 * embedded interpreter, so that a script can be started like a program of
 * its own. This one source builds all three, chosen by LAUNCHER_VARIANT:
 *
 *   runscript      (LAUNCHER_RUNSCRIPT)      its own name with ".exe", or else
 *                                            ".EXE", cut to ".py": a copy or link
 *                                            named tool.exe runs tool.py
 *   runscript-exe  (LAUNCHER_RUNSCRIPT_EXE)  the same, accepting only ".exe"
 *   runtest        (LAUNCHER_RUNTEST)        always "test.py" in the current
 *                                            directory
 *
 * The script name comes from argv[0] as the process received it, so a
 * launcher started through a relative name looks for its script relative
 * to the current directory. Arguments are ignored and not passed on, but
 * for a first argument --help or --version, which the launcher answers.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#define LAUNCHER_RUNSCRIPT 1
#define LAUNCHER_RUNSCRIPT_EXE 2
#define LAUNCHER_RUNTEST 3

#ifndef LAUNCHER_VARIANT
#error "LAUNCHER_VARIANT must name the launcher being built"
#endif

/*
 * Opens a script for reading in text mode. A directory opens here like a
 * file and would then run as an empty script; it is refused as a file that
 * cannot be opened instead. Returns NULL with errno set on failure.
 */
static FILE *open_script(const char *name)
{
    FILE *script = fopen(name, "r");
    if (script == NULL)
        return NULL;
    struct stat info;
    if (fstat(fileno(script), &info) == 0 && S_ISDIR(info.st_mode)) {
        fclose(script);
        errno = EISDIR;
        return NULL;
    }
    return script;
}

/*
 * Runs the open script as the main module of a fresh interpreter that
 * skips its site module, then shuts the interpreter down. The file stays
 * open until the process ends. Whatever the script does, even ending in an
 * exception that the interpreter reports, the launcher's status is 0.
 */
static int run_script(FILE *script, const char *name)
{
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.site_import = 0;
    /* No command line reaches the script: sys.argv stays [''] */
    config.parse_argv = 0;
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
        Py_ExitStatusException(status);

    (void)PyRun_SimpleFile(script, name);
    Py_Finalize();
    return 0;
}

#ifndef LAUNCHER_VERSION
#define LAUNCHER_VERSION "0"
#endif

#if LAUNCHER_VARIANT == LAUNCHER_RUNTEST
#define LAUNCHER_NAME "runtest"
#define LAUNCHER_USAGE                                                                          \
    "usage: runtest [--help | --version]\n"                                                      \
    "Runs test.py in the current directory in the embedded Python interpreter, without\n"     \
    "its site module. Exit status: 0 once the script has run (also when it raised),\n"       \
    "1 when test.py cannot be opened.\n"
#elif LAUNCHER_VARIANT == LAUNCHER_RUNSCRIPT
#define LAUNCHER_NAME "runscript"
#define LAUNCHER_USAGE                                                                          \
    "usage: NAME.exe [--help | --version]   (a copy of or link to runscript)\n"                \
    "Runs the Python script named like the program, its first \".exe\" (or, failing that,\n" \
    "\".EXE\") replaced by \".py\", in the embedded interpreter without its site module:\n"  \
    "a launcher started as /opt/tools/tool.exe runs /opt/tools/tool.py. Other arguments\n"    \
    "are ignored. Exit status: 0 once the script has run (also when it raised), 1 when\n"   \
    "the name has no such suffix or the script cannot be opened.\n"
#else
#define LAUNCHER_NAME "runscript-exe"
#define LAUNCHER_USAGE                                                                          \
    "usage: NAME.exe [--help | --version]   (a copy of or link to runscript-exe)\n"            \
    "Runs the Python script named like the program, its first \".exe\" replaced by\n"       \
    "\".py\", in the embedded interpreter without its site module: a launcher started as\n" \
    "/opt/tools/tool.exe runs /opt/tools/tool.py. Other arguments are ignored. Exit\n"       \
    "status: 0 once the script has run (also when it raised), 1 when the name has no\n"     \
    "\".exe\" or the script cannot be opened.\n"
#endif

/* --help or --version as the first argument: answered on standard output.
   Returns 1 when one was. */
static int answer_option(int argc, char **argv)
{
    if (argc < 2)
        return 0;
    if (strcmp(argv[1], "--help") == 0) {
        fputs(LAUNCHER_USAGE, stdout);
        return 1;
    }
    if (strcmp(argv[1], "--version") == 0) {
        printf("%s (libtaktilo) %s\n", LAUNCHER_NAME, LAUNCHER_VERSION);
        return 1;
    }
    return 0;
}

#if LAUNCHER_VARIANT == LAUNCHER_RUNTEST

static const char test_script[] = "test.py";

int main(int argc, char **argv)
{
    if (answer_option(argc, argv))
        return 0;
    FILE *script = open_script(test_script);
    if (script == NULL) {
        printf("Cannot open %s\n", test_script);
        return 1;
    }
    return run_script(script, test_script);
}

#else

#if LAUNCHER_VARIANT == LAUNCHER_RUNSCRIPT
static const char *const accepted_suffixes[] = {".exe", ".EXE"};
#elif LAUNCHER_VARIANT == LAUNCHER_RUNSCRIPT_EXE
static const char *const accepted_suffixes[] = {".exe"};
#else
#error "unknown LAUNCHER_VARIANT"
#endif

static const char script_suffix[] = ".py";

/*
 * Turns a launcher's own name into the name of its script, in place. The
 * suffixes are tried in the order given; the first one that occurs anywhere
 * in the name wins, and its first occurrence is overwritten with ".py", the
 * name ending right there ("a/b.exe.d/tool.exe" becomes "a/b.py"). Case
 * counts. Each suffix is at least as long as ".py", so the edit stays
 * within the found characters.
 * Returns name, or NULL (name untouched) when name is NULL or holds none of
 * the suffixes.
 */
static char *script_name(char *name, const char *const *suffixes, size_t count)
{
    if (name == NULL)
        return NULL;
    for (size_t i = 0; i < count; i++) {
        char *found = strstr(name, suffixes[i]);
        if (found != NULL) {
            memcpy(found, script_suffix, sizeof script_suffix);
            return name;
        }
    }
    return NULL;
}

int main(int argc, char **argv)
{
    if (answer_option(argc, argv))
        return 0;
    /* A process may be started with no arguments at all, not even its name:
       that is a name without a suffix too. */
    char *name = script_name(argc > 0 ? argv[0] : NULL, accepted_suffixes,
                             sizeof accepted_suffixes / sizeof accepted_suffixes[0]);
    if (name == NULL) {
        printf("Error: This script is not a windows executable\n");
        return 1;
    }

    FILE *script = open_script(name);
    if (script == NULL) {
        /* The flush keeps the two messages in order where both streams
           reach one terminal. A failing write to standard output changes
           errno, and the description must still be that of the open. */
        int open_error = errno;
        printf("Cannot open %s", name);
        fflush(stdout);
        errno = open_error;
        perror(NULL);
        return 1;
    }
    return run_script(script, name);
}

#endif
