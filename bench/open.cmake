# Opening a display: initbrl against its virtual display, and against a line
# where nobody answers (the time an open takes to fail).
taktilo_bench(bench_open SOURCES bench_open.cpp $<TARGET_OBJECTS:taktilo_sim> LIBS pthread)
target_include_directories(bench_open PRIVATE "${PROJECT_SOURCE_DIR}/sim")
add_dependencies(bench_open taktiloal taktiloht taktilobn)
