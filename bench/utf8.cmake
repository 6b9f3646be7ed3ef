# UTF-8 text: an 80-cell line shown through taktilo_displayutf8, ASCII and
# mixed, with and without a liblouis text table, against the wire time of
# the fastest family (CombiBraille, 38400 baud).
taktilo_bench(bench_utf8 SOURCES bench_utf8.cpp LIBS taktilo_cb_protocol taktilo test_fixtures)
