#pragma once

#include <cstddef>
#include <functional>

namespace vexo::encode {

// Calls job(0) .. job(count - 1), spread over the machine's cores; returns when all are done.
// The first exception a job throws is rethrown here.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& job);

}  // namespace vexo::encode
