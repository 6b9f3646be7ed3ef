# UTF-8 text: an 80-cell line shown through taktilo_displayutf8, ASCII and
# mixed, with and without a liblouis text table, against the wire time of
# the fastest family (CombiBraille, 38400 baud).
taktilo_bench(bench_utf8 SOURCES bench_utf8.cpp "${PROJECT_SOURCE_DIR}/drivers/display/cb/protocol.cpp"
  LIBS taktilo test_fixtures)
