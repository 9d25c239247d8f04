#pragma once
// The picture converter's failures meant for the user.

#include <stdexcept>

namespace vexo::picture {

// A failure the user can act on; the message names the file concerned.
class PictureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vexo::picture
