// An abort inside the CPU library, turned into a return from guarded_emulation.
#include "library_guard.hpp"

#include <csetjmp>
#include <csignal>

namespace vexo::machine {
namespace {

thread_local sigjmp_buf* active_guard = nullptr;
struct sigaction previous_action {};

// Outside a guarded call an abort is what it always was.
void on_abort(int signal) {
  if (active_guard) siglongjmp(*active_guard, 1);
  sigaction(SIGABRT, &previous_action, nullptr);
  std::raise(signal);
}

void install_handler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = on_abort;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, &previous_action);
    return true;
  }();
  (void)installed;
}

}  // namespace

uc_err guarded_emulation(uc_engine* uc, std::uint64_t begin, std::uint64_t until) {
  install_handler();
  sigjmp_buf here;
  sigjmp_buf* const outer = active_guard;
  // (The signal mask is not saved, which would cost a system call on every call; the one
  // SIGABRT blocked in its handler is unblocked here.)
  if (sigsetjmp(here, 0) != 0) {
    active_guard = outer;
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGABRT);
    sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
    return LIBRARY_ABORTED;
  }
  active_guard = &here;
  const uc_err err = uc_emu_start(uc, begin, until, 0, 0);
  active_guard = outer;
  return err;
}

}  // namespace vexo::machine
