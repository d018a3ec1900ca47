// kvl-harness: the real dispatcher and commands behind a loopback HTTP bridge, so a real
// browser can run the real interface in tests. Never installed.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "commands/register.h"
#include "harness/endpoint_option.h"
#include "harness/event_hub.h"
#include "harness/server.h"
#include "harness/shell_standins.h"
#include "lib/atomic_file.h"
#include "lib/data_dir.h"
#include "lib/dispatcher.h"
#include "lib/endpoints.h"
#include "lib/secret_store.h"
#include "platform/instance_lock.h"
#include "platform/memory.h"

namespace {

// Settings from the command line: port 0 lets bind() pick any free port, an empty data leaves the
// data folder unset, and memory_secrets swaps the secret backend before any command runs.
struct Options {
  int port = 0;
  std::string data;
  bool memory_secrets = false;
};

void print_help() {
  std::cout << "Usage: kvl-harness [options]\n"
               "Serves the interface on http://127.0.0.1 with the native commands behind an HTTP\n"
               "bridge, for browser tests. The first line printed is\n"
               "\"listening on http://127.0.0.1:PORT\".\n\n"
               "  --port N            port to listen on (0, the default: any free port)\n"
               "  --data DIR          the data folder (created when missing; without it commands\n"
               "                      that need one fail with \"data dir not initialised\")\n"
               "  --secrets memory    keep secrets in memory instead of a credential store\n"
               "  --endpoint NAME=URL replace the base URL of one outside service (repeatable)\n"
               "  --commands          print the native command table as JSON and exit\n"
               "  --help              this text\n\n"
               "Services for --endpoint:\n";
  // Pads each service name to a column of 18 characters; a name of 18 or more gets one space
  // instead, so the size_t subtraction never wraps.
  for (const auto& [name, what] : kvl::known_endpoints()) {
    std::cout << "  " << name << std::string(name.size() < 18 ? 18 - name.size() : 1, ' ') << what
              << "\n";
  }
}

[[noreturn]] void usage_error(const std::string& text) {
  std::cerr << "kvl-harness: " << text << " (see --help)\n";
  std::exit(2);
}

// Reads options left to right; --help and --commands print and exit at once, so later options go
// unchecked, and --endpoint takes effect while parsing, before main does anything else.
Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the next argument as this option's value and moves i past it; a value-taking option
    // given last exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      print_help();
      std::exit(0);
    } else if (arg == "--commands") {
      std::cout << kvl::command_table_json().dump(2) << "\n";
      std::exit(0);
    } else if (arg == "--port") {
      std::string text = value();
      // The 5-digit limit keeps std::stoi from throwing on huge input before the range test; e.g.
      // "70000" passes the digit test and fails the range, "123456" fails the length.
      if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos ||
          std::stoi(text) > 65535) {
        usage_error("--port wants a number from 0 to 65535, not \"" + text + "\"");
      }
      options.port = std::stoi(text);
    } else if (arg == "--data") {
      options.data = value();
      if (options.data.empty()) usage_error("--data wants a folder");
    } else if (arg == "--secrets") {
      std::string text = value();
      if (text != "memory") usage_error("--secrets knows only \"memory\", not \"" + text + "\"");
      options.memory_secrets = true;
    } else if (arg == "--endpoint") {
      if (auto problem = kvl::harness::apply_endpoint_option(value()); !problem.empty()) {
        usage_error(problem);
      }
    } else {
      usage_error("unknown option \"" + std::string(arg) + "\"");
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // SIGINT and SIGTERM are taken by one waiting thread (below), never by a handler that
  // interrupts a worker; every thread started from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before any thread exists, so every thread inherits the mask and only the stopper's
  // sigwait takes these signals.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A write to a stream whose page went away then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  kvl::platform::limit_allocator_retention();
  Options options = parse_options(argc, argv);
  std::optional<kvl::platform::InstanceLock> instance;
  if (!options.data.empty()) {
    std::error_code ec;
    // absolute() and create_directories() report through ec instead of throwing; creating is
    // skipped when absolute fails, and either error ends with status 1.
    std::filesystem::path dir = std::filesystem::absolute(options.data, ec);
    if (!ec) std::filesystem::create_directories(dir, ec);
    if (ec) {
      std::cerr << "kvl-harness: cannot create the data folder " << options.data << ": "
                << ec.message() << "\n";
      return 1;
    }
    // As the program: one process per data folder.
    auto locked = kvl::platform::lock_data_folder(dir);
    // lock_data_folder gives either a lock or a refusal text; a refusal exits with status 1 before
    // any data dir or secret backend is set.
    if (auto* refusal = std::get_if<std::string>(&locked)) {
      std::cerr << "kvl-harness: " << *refusal << "\n";
      return 1;
    }
    // The lock is held in `instance` until main returns, so the folder stays claimed for as long
    // as the server runs.
    instance.emplace(std::move(std::get<kvl::platform::InstanceLock>(locked)));
    if (!instance->note().empty()) std::cerr << "kvl-harness: " << instance->note() << "\n";
    // Stale temp files are swept only after the lock is taken, so files of another process using
    // the folder are never swept.
    kvl::sweep_stale_temp_files(dir);
    kvl::set_data_dir(dir);
  }
  if (options.memory_secrets) kvl::set_secret_backend(kvl::make_memory_secret_backend());

  kvl::harness::EventHub hub;
  kvl::Dispatcher dispatcher(hub);
  kvl::register_all_commands(dispatcher);
  dispatcher.set_after_task(kvl::platform::return_free_memory);
  kvl::harness::ShellStandIns shell;
  kvl::harness::Server server(dispatcher, hub, shell);

  // On a failed bind nothing goes to stdout, so a caller waiting for the "listening" line never
  // sees one.
  int port = server.bind(options.port);
  if (port < 0) {
    std::cerr << "kvl-harness: cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  // std::endl flushes, so a parent process reading stdout gets the port at once.
  std::cout << "listening on http://127.0.0.1:" << port << std::endl;

  // Waits for SIGINT or SIGTERM and stops the server from this thread; stop() also closes the hub
  // so open event streams end.
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
  });
  bool served = server.listen();
  // Served to the end without a signal (the server failed): wake the waiting thread.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  // Exit status 0 only when listen() reported success.
  return served ? 0 : 1;
}
