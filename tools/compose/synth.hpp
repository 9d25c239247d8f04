// Sound generation for one voice of the score.
#pragma once

#include <cstdint>
#include <vector>

#include "compose/score.hpp"

namespace vexo::compose {

// Renders every note of the voice into a buffer of `frames` samples at `rate` Hz, at the
// voice's gain. Noise comes from a generator seeded with `seed`, so output is repeatable.
std::vector<float> render_voice(const Voice& voice, int rate, std::size_t frames, std::uint32_t seed);

}  // namespace vexo::compose
