#include "platform/process_control.hpp"

#include <csignal>

#include <pthread.h>

namespace velto::service {

namespace {
sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void block_termination_signals() {
  sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_termination_signal() {
  sigset_t set = termination_set();
  int signal = 0;
  sigwait(&set, &signal);
}

}  // namespace velto::service
