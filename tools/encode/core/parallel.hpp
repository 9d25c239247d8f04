// Spreading the encoder's independent jobs over the machine's cores, and reporting progress.
#pragma once

#include <cstddef>
#include <functional>

namespace vexo::encode {

// Told what share of a long piece of work is done, from 0 to 1, now and then while it runs.
using Progress = std::function<void(double share)>;

// Calls job(0) .. job(count - 1), spread over the machine's cores; returns when all are done.
// The first exception a job throws is rethrown here.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& job);

// At most this many cores from now on (0: all of them), for measuring speed on fewer cores.
void limit_cores(std::size_t cores);

// While one lives, each job of a parallel_for that ends is reported to `progress` as a share
// between `from` and `to`, by the count of jobs done. Reports come one at a time, but from
// whichever thread ran the job. Watches nest: the inner one reports while it lives.
class JobWatch {
 public:
  JobWatch(const Progress& progress, double from, double to);
  ~JobWatch();
  JobWatch(const JobWatch&) = delete;
  JobWatch& operator=(const JobWatch&) = delete;

  void job_done(std::size_t done, std::size_t count) const;

 private:
  const Progress& progress_;
  double from_;
  double to_;
  JobWatch* outer_;
};

}  // namespace vexo::encode
