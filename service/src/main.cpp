// velto-service: transformations, hosted sign-in and update hosting for Velto.
#include <curl/curl.h>

#include <iostream>
#include <thread>

#include "config.hpp"
#include "http/service.hpp"
#include "platform/child_process.hpp"
#include "platform/process_control.hpp"

extern char** environ;

int main(int argc, char** argv) {
  using namespace velto::service;
  block_termination_signals();
  ignore_broken_pipes();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << usage();
    return 0;
  }
  Environment env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (!entry.starts_with("VELTO_SERVICE_")) continue;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  auto config = load_config(args, env);
  if (!config) {
    std::cerr << "[service] Configuration error: " << config.error() << "\n" << usage();
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto service = Service::create(std::move(*config));
  if (!service) {
    std::cerr << "[service] Cannot start: " << service.error() << std::endl;
    return 1;
  }
  auto port = (*service)->bind();
  if (!port) {
    std::cerr << "[service] Cannot start: " << port.error() << std::endl;
    return 1;
  }
  std::thread server([&] { (*service)->run(); });
  wait_for_termination_signal();
  std::cout << "[service] stopping" << std::endl;
  (*service)->stop();
  server.join();
  curl_global_cleanup();
  return 0;
}
