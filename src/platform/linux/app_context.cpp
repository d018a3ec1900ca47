/*
 * Builds the application context on a separate thread with an 8 MiB stack. run_job turns any
 * exception from make_context into failure text in a Job. build_app_context joins that thread and
 * ends the process when no context came back. make_context checks the packed start page and draws
 * a fresh bridge token on each launch.
 */
#include "platform/linux/app_context.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "lib/embedded_assets.h"

namespace kvl::platform {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

std::string random_token() {
  std::array<unsigned char, 32> bytes{};
  // The token is 32 random bytes written as 64 lowercase hex digits, high nibble first, so a byte
  // of 0xa5 gives "a5".
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random source for the bridge token");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xf];
  }
  return token;
}

AppContext make_context() {
  AppContext context;
  // Decoding the start page once proves the packed interface is whole before a window opens.
  if (!find_page_file("/index.html")) {
    throw std::runtime_error("the packed interface has no readable index.html");
  }
  context.bridge_token = random_token();
  return context;
}

struct Job {
  std::optional<AppContext> context;
  std::string failure;
};

void* run_job(void* data) {
  auto* job = static_cast<Job*>(data);
  try {
    job->context = make_context();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

AppContext build_app_context() {
  Job job;
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attr, kContextStack) == 0 &&
              pthread_create(&thread, &attr, run_job, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  // An exception cannot cross the thread boundary, so the failure arrives as the text stored in
  // the Job.
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                 job.failure.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace kvl::platform
