#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property ends the run the way a crash does, so that libFuzzer
// keeps the input and prints it.
#define FUZZ_CHECK(condition, what)                                                                                  \
    do {                                                                                                             \
        if (!(condition)) {                                                                                          \
            std::fprintf(stderr, "\nBroken property: %s\n  (%s, at %s:%d)\n", what, #condition, __FILE__, __LINE__);  \
            std::abort();                                                                                            \
        }                                                                                                            \
    } while (false)
