// For the fake-service executables: SIGINT and SIGTERM are blocked before any server thread
// starts (threads inherit the mask), so only wait() sees them and the servers stop in order.
#pragma once

#include <pthread.h>

#include <csignal>

namespace kvl::fakes {

class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  void wait() {
    int signal = 0;
    sigwait(&set_, &signal);
  }

 private:
  sigset_t set_;
};

}  // namespace kvl::fakes
