#pragma once

#include <stdexcept>

namespace vexo::encode {

// A failure the user can act on; its message is meant to be printed as it is.
class EncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vexo::encode
