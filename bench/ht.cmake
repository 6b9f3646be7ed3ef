taktilo_bench(bench_ht SOURCES bench_ht.cpp "${PROJECT_SOURCE_DIR}/drivers/display/ht/protocol.cpp" LIBS pthread)
