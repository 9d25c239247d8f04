// The whole piece: every voice mixed and brought to a steady, loud level.
#pragma once

#include <vector>

#include "compose/score.hpp"

namespace vexo::compose {

constexpr double MASTER_PEAK = 0.89;  // about -1 dBFS

// Mono samples in [-1, 1] lasting score.length seconds.
std::vector<float> render_score(const Score& score, int rate);

}  // namespace vexo::compose
