// A reason for opcost-compare to stop with exit status 1; the message is the whole
// explanation.
#pragma once

#include <stdexcept>

namespace opcost_compare {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace opcost_compare
