#pragma once

#include <cstdlib>

// A property every input must keep: libFuzzer takes the abort as a finding and saves the input.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}
