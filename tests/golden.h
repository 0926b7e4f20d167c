// Golden pictures under tests/golden/, compared by decoded pixels.
//
// After an intended change, regenerate them (and the pictures of docs/ made
// with them) from the build directory with
//   OFM_UPDATE_GOLDEN=1 ctest -R Golden
// and look at the new pictures before committing them.
#pragma once

#include <string>

#include "png_io.h"

namespace golden {

// Compares with tests/golden/<name>.png. On a difference it writes
// <name>.actual.png and <name>.diff.png in the working directory (red: lit
// only in the actual picture, green: lit only in the golden one) and names
// both in the failure. Under OFM_UPDATE_GOLDEN=1 it rewrites the golden file.
void expect_matches(const sim::Image &actual, const std::string &name);

// The same for a picture of docs/ that shows the same screen, so that it is
// made, and held, by the run that makes the golden one.
void expect_doc_matches(const sim::Image &actual, const std::string &file);

}  // namespace golden
