#pragma once

// What every fuzz target shares: a property check that stops the run with a message, and
// the ways outside bytes become text in this program.

#include "common/text.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

// A property that must hold for every input; a violation is a finding like a crash.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "property violated: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                   \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

inline QByteArray FuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}
