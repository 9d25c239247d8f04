// The one error type of the host tools and their cores for a failure the user can act on.
#pragma once

#include <stdexcept>

namespace vexo {

// Its message names the file or the setting concerned and is meant to be printed as it is.
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vexo
