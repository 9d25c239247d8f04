// Running the encoder's jobs on all cores with progress reports.
#include "encode/core/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vexo::encode {
namespace {

// Workers draw job indices from a shared counter, and each finished job is reported to the
// innermost JobWatch, which maps it into its own share of the progress. Watches nest through this
// pointer, so they must end in reverse order of construction.
JobWatch* current_watch = nullptr;
std::atomic<std::size_t> core_limit{0};

}  // namespace

JobWatch::JobWatch(const Progress& progress, double from, double to)
    : progress_(progress), from_(from), to_(to), outer_(current_watch) {
  current_watch = this;
}

JobWatch::~JobWatch() { current_watch = outer_; }

void JobWatch::job_done(std::size_t done, std::size_t count) const {
  // From 0.2 to 0.6, 5 jobs done of 10 report 0.4.
  if (progress_) progress_(from_ + (to_ - from_) * static_cast<double>(done) / static_cast<double>(count));
}

void limit_cores(std::size_t cores) { core_limit = cores; }

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& job) {
  const std::size_t limit = core_limit;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // A limit of 0 means all cores; 3 jobs on 8 cores take 3 workers.
  const std::size_t workers = std::min<std::size_t>(count, limit > 0 ? std::min(limit, cores) : cores);
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::size_t done = 0;
  std::mutex lock;
  const JobWatch* const watch = current_watch;
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        job(i);
      } catch (...) {
        const std::lock_guard guard(lock);
        // The first failure is kept for the caller; the remaining jobs still run.
        if (!failure) failure = std::current_exception();
      }
      const std::lock_guard guard(lock);
      // Counted under the lock, so reports come one at a time and in rising order.
      if (watch) watch->job_done(++done, count);
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread works too.
  for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vexo::encode
