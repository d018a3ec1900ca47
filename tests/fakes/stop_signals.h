// For the fake-service programs: SIGINT and SIGTERM end them once their servers are done.
#pragma once

#include <csignal>

namespace kvl::fakes {

class StopSignals {
 public:
  // Blocks both signals in this thread and every thread started after, so only wait() sees
  // them. Construct before starting any server.
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  void wait() const {
    int signal = 0;
    sigwait(&set_, &signal);
  }

 private:
  sigset_t set_;
};

}  // namespace kvl::fakes
