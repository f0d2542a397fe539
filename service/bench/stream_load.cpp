// Load generator for the streaming endpoints: N concurrent clients each post
// one onboarding translation and read the streamed answer. Reports time to the
// first piece (p50/p99/max), total time per stream and streams per second.
// usage: velto-service-load URL API_KEY [CLIENTS] [ROUNDS]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Measures in rounds that run one after another. Each round starts a thread per client, holds them
// all at a barrier so their requests leave together, and joins them before the next round begins.
// The threads add their timings to two shared vectors under a mutex and count failures in an
// atomic; the figures are worked out after the last join, from complete streams only. The exit
// code is 0 when no stream failed, 1 when one did and 2 when arguments are missing.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s URL API_KEY [CLIENTS] [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1], key = argv[2];
  const int clients = argc > 3 ? std::atoi(argv[3]) : 100;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  using clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::vector<double> first_piece_ms, total_ms;
  std::atomic<int> failures{0};
  const std::string body = R"({"target_language":"en","text":"hola mundo, esto es una prueba de carga"})";
  const auto started = clock::now();
  for (int round = 0; round < rounds; ++round) {
    // Made anew each round for exactly the threads started below: each must arrive once, or the
    // others wait forever. The threads hold it by reference, so the join has to stay inside this
    // loop body.
    std::barrier sync(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&] {
        httplib::Client client(url);
        client.set_read_timeout(30);
        httplib::Headers headers = {{"apikey", key}, {"Authorization", "Bearer " + key}};
        sync.arrive_and_wait();
        // Taken after the barrier, so thread start-up and waiting for the others are not counted;
        // connecting is, since the client connects inside send.
        const auto begin = clock::now();
        double first = -1;
        std::string received;
        httplib::Request request;
        request.method = "POST";
        request.path = "/functions/v1/onboarding-translate";
        request.headers = headers;
        request.body = body;
        request.set_header("Content-Type", "application/json");
        request.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
          // The -1 marks "nothing received yet", so only the first chunk of the body sets the
          // time.
          if (first < 0) first = std::chrono::duration<double, std::milli>(clock::now() - begin).count();
          received.append(data, length);
          return true;
        };
        auto result = client.send(request);
        const double total = std::chrono::duration<double, std::milli>(clock::now() - begin).count();
        // A 200 alone is not enough, as a stream can break off after its headers; the end event
        // must have arrived too. Failures leave here without adding a timing.
        if (!result || result->status != 200 || received.find("response.completed") == std::string::npos) {
          ++failures;
          return;
        }
        std::lock_guard lock(mutex);
        first_piece_ms.push_back(first);
        total_ms.push_back(total);
      });
    }
    for (auto& t : threads) t.join();
  }
  const double elapsed = std::chrono::duration<double>(clock::now() - started).count();
  auto percentile = [](std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    // Nearest rank: with 10 values p99 gives 0.99 * 9 + 0.5 = 9.41, so index 9, the largest.
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
  };
  std::printf("streams: %zu ok, %d failed, %d concurrent, %d rounds\n", total_ms.size(), failures.load(), clients,
              rounds);
  std::printf("time to first piece ms: p50 %.2f  p99 %.2f  max %.2f\n", percentile(first_piece_ms, 0.5),
              percentile(first_piece_ms, 0.99), percentile(first_piece_ms, 1.0));
  std::printf("stream duration ms: p50 %.1f  p99 %.1f\n", percentile(total_ms, 0.5), percentile(total_ms, 0.99));
  std::printf("streams completed per second: %.1f\n", total_ms.size() / elapsed);
  return failures.load() == 0 ? 0 : 1;
}
