// Random text for the drawing tests, from a generator of the test's own so
// that a failing case comes back with the same seed.
#pragma once

#include <random>
#include <string>

// Up to max_length characters, each one of the `printable` codes from ' '
// on, or, one time in `odds`, any byte at all. A zero byte ends the text
// early, as it ends a C string; the draws for the rest are made anyway.
inline std::string random_text(std::mt19937 &rng, unsigned max_length, unsigned odds,
                               unsigned printable)
{
    std::string text(rng() % (max_length + 1), ' ');
    for (char &c : text)
        c = char(rng() % odds ? 32 + rng() % printable : rng());
    return text.c_str();
}
