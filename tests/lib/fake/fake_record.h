// What the library's test driver (code "fk") records of the calls it gets,
// exported from the plug-in as fake_record. The driver fills it; the tests
// read it through the module the library loaded.
#pragma once

struct FakeRecord {
    int inits;
    int writes;
    int closes;
    int cells;
    unsigned char dots[512];
    char text[512];
    char device[256];
    int reads;  // calls of readbrl
};
