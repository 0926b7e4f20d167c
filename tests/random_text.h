// Random text for the drawing tests, from a generator of the test's own so
// that a failing case comes back with the same seed.
#pragma once

#include <cstddef>
#include <cstdio>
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

// Texts for the status screen's two lines, few so that a kept picture is
// found again: pairs of the field's whole width that differ in their last
// cell alone; one a line with a code that ends it early, one with a code
// that no font draws.
inline const char *const SCREEN_TEMPS[] = {"48.31",
                                           "48.32",
                                           "100.00",
                                           "-99.99",
                                           "-2147483.64",
                                           "-2147483.65",
                                           ("4\x01"
                                            "8.3"),
                                           "48.3\x7e"};
inline const char *const SCREEN_IPS[] = {
    "192.168.1.20", "192.168.1.21", "192.168.100.200", "192.168.100.201", "10.0.0.1", "",
    "None",         "10.0\x7f.1"};

// One of these texts into `to` (of `size` bytes), sometimes with one cell
// changed (as often the last as any other), now and then a random text in
// its place.
template <std::size_t N>
void pick_screen_text(std::mt19937 &rng, char *to, std::size_t size, const char *const (&pool)[N])
{
    std::string t = pool[rng() % N];
    if (rng() % 3 == 0 && !t.empty())
        t[rng() % 2 ? t.size() - 1 : rng() % t.size()] = char(32 + rng() % 94);
    if (rng() % 16 == 0)
        t = random_text(rng, 16, 8, 94);
    snprintf(to, size, "%s", t.c_str());
}
