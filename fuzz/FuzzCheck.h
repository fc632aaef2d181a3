#pragma once

#include <cstdio>
#include <cstdlib>

// A property the fuzz target checks on every input; a violation aborts, which
// libFuzzer reports as a crash with the input that caused it.
#define FUZZ_CHECK(cond)                                                           \
    do {                                                                           \
        if (!(cond)) {                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                          \
        }                                                                          \
    } while (0)
