// Tables of cases as parameterized tests: each row runs as a test of its
// own, named after the row (Prefix/Suite.Test/row_name), so that one case
// runs by name and a failure names its case.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace cases {

// A row's name as gtest takes it: its letters and digits, every other run
// of characters one '_' ("Pi 5, chip 4" -> "Pi_5_chip_4").
inline std::string test_name(std::string_view text)
{
    std::string out;
    bool gap = false;
    for (char c : text) {
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!word) {
            gap = !out.empty();
            continue;
        }
        if (gap)
            out += '_';
        gap = false;
        out += c;
    }
    return out;
}

// A row's name: its `name`, unless an overload beside the row's type says
// otherwise.
template <class Row> std::string row_name(const Row &row)
{
    return row.name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P (each row type also has a
// PrintTo giving its name, for gtest's listing and failure lines, which
// otherwise show its bytes).
struct ByName {
    template <class Row> std::string operator()(const testing::TestParamInfo<Row> &info) const
    {
        return test_name(row_name(info.param));
    }
};

}  // namespace cases
