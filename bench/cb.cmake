# CombiBraille: refresh frame building, and the plug-in's whole refresh
# (query, answer, frame) over a pseudo-terminal.
taktilo_bench(bench_cb SOURCES bench_cb.cpp LIBS taktilo_cb_protocol pthread)
target_include_directories(bench_cb PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
add_dependencies(bench_cb taktilocb)
