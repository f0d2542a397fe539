// The streaming answer reader:
//  - throughput on a large recorded answer of each form, fed in 16 KiB reads
//    (libcurl's usual write size);
//  - latency from a piece's last byte being written to the loopback socket
//    to its event being emitted, through the real client (libcurl, the
//    reader, the event bus). The measured span also contains the kernel's
//    loopback transfer, so it bounds the "arrived on the socket" delay from
//    above.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/event_bus.hpp"
#include "posix/tcp.hpp"
#include "settings/settings.hpp"
#include "translator/answer_reader.hpp"
#include "translator/service_client.hpp"
#include "translator/service_client.hpp"

namespace {

using namespace velto;
using Clock = std::chrono::steady_clock;

// About `bytes` of a recorded answer: realistic pieces of a few words, some
// of them non-ASCII, with the framing lines of each form.
std::string recorded_answer(translator::AnswerForm form, std::size_t bytes) {
  const char* words[] = {"The ",
                         "quick ",
                         "brown ",
                         "fox ",
                         "jumps ",
                         "\xC3\xBC"
                         "ber ",
                         "den ",
                         "faulen ",
                         "Hund, ",
                         "\xE2\x80\x94 ",
                         "and ",
                         "then ",
                         "naps. "};
  std::string out;
  if (form == translator::AnswerForm::Translation) out += "event: response.output_text.delta\n";
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    const std::string piece = words[i % std::size(words)];
    if (form == translator::AnswerForm::Translation) {
      out +=
          "data: {\"type\":\"response.output_text.delta\",\"item_id\":\"msg_1\",\"output_index\":0,"
          "\"content_index\":0,\"delta\":\"" +
          piece + "\"}\n\n";
      out += "event: response.output_text.delta\n";
    } else {
      out +=
          "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
          "\"delta\":{\"content\":\"" +
          piece + "\"},\"finish_reason\":null}]}\n\n";
    }
  }
  out += form == translator::AnswerForm::Translation ? "event: response.completed\ndata: {}\n" : "data: [DONE]\n";
  return out;
}

void BM_ReaderThroughput(benchmark::State& state) {
  const auto form = static_cast<translator::AnswerForm>(state.range(0));
  const std::string answer = recorded_answer(form, 16 << 20);
  constexpr std::size_t kRead = 16 * 1024;
  std::size_t pieces = 0;
  for (auto _ : state) {
    translator::AnswerReader reader(form, [&](const std::string& piece) {
      benchmark::DoNotOptimize(piece.data());
      ++pieces;
    });
    for (std::size_t at = 0; at < answer.size(); at += kRead) {
      reader.feed(std::string_view(answer).substr(at, kRead));
    }
    benchmark::DoNotOptimize(reader.accumulated().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
  state.SetLabel(form == translator::AnswerForm::Translation ? "translation form" : "rewrite form");
}
BENCHMARK(BM_ReaderThroughput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One streamed answer whose pieces are written one at a time, each only after
// the previous piece reached the caller.
void BM_PieceLatency(benchmark::State& state) {
  constexpr int kPieces = 2000;
  std::vector<double> samples;
  for (auto _ : state) {
    auto listener = posix::listen_loopback(0);
    if (!listener) {
      state.SkipWithError(listener.error().c_str());
      return;
    }
    translator::ServiceClient service(
        {"http://127.0.0.1:" + std::to_string(*posix::local_port(*listener)), "bench-key"});
    std::atomic<int> seen{0};
    std::atomic<Clock::rep> seen_at{0};
    const auto on_piece = [&](const std::string&) {
      seen_at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
      seen.fetch_add(1, std::memory_order_acq_rel);
    };
    std::thread client(
        [&] { (void)service.stream(translator::translation_request("x", "en"), translator::Credentials{}, on_piece); });

    auto connection = posix::accept_connection(*listener);
    std::string request;
    while (request.find("\"text\":\"x\"}") == std::string::npos) {
      auto more = posix::read_once(*connection, 4096);
      if (!more || more->empty()) break;
      request += *more;
    }
    (void)posix::write_all(*connection,
                           "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
                           "event: response.output_text.delta\n");
    for (int i = 0; i < kPieces; ++i) {
      const std::string line = "data: {\"delta\":\"piece " + std::to_string(i) + "\"}\n";
      const auto sent_at = Clock::now();
      (void)posix::write_all(*connection, line);
      while (seen.load(std::memory_order_acquire) <= i) std::this_thread::yield();
      const auto delay = Clock::duration(seen_at.load(std::memory_order_acquire)) - sent_at.time_since_epoch();
      samples.push_back(std::chrono::duration<double, std::micro>(delay).count());
    }
    connection->close();
    client.join();
  }
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = samples.back();
  state.counters["pieces"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_PieceLatency)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Settings of a fresh user (onboarding endpoints, the API key), kept away
  // from the real settings file.
  const auto home = std::filesystem::temp_directory_path() / "velto-bench-data";
  std::filesystem::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  return 0;
}
