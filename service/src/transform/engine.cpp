#include "transform/engine.hpp"

#include <boost/asio/post.hpp>

#include "config.hpp"
#include "transform/apertium_engine.hpp"
#include "transform/echo_engine.hpp"
#include "transform/openai_engine.hpp"

namespace velto::service {

std::vector<std::string> split_pieces(std::string_view text, std::size_t code_points) {
  std::vector<std::string> pieces;
  std::size_t start = 0, count = 0, i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 1;
    i = std::min(text.size(), i + length);
    if (++count == code_points) {
      pieces.emplace_back(text.substr(start, i - start));
      start = i;
      count = 0;
    }
  }
  if (start < text.size()) pieces.emplace_back(text.substr(start));
  return pieces;
}

void PrecomputedPieceStream::next(std::function<void(PieceResult)> done) {
  if (next_ >= pieces_.size())
    return boost::asio::post(executor_, [done = std::move(done)] { done(std::optional<std::string>{}); });
  std::optional<std::string> piece(pieces_[next_]);
  const bool wait = next_ > 0 && delay_.count() > 0;
  ++next_;
  if (!wait) return boost::asio::post(executor_, [done = std::move(done), piece] { done(piece); });
  // Due on a whole millisecond (never earlier than asked): the pieces of many
  // streams due within one then wake their thread once, not once each, which
  // halves the service's system time under a thousand streams.
  timer_.expires_at(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() + delay_));
  timer_.async_wait([done = std::move(done), piece](boost::system::error_code ec) {
    if (!ec) done(piece);  // cancelled: the stream is gone, and so is its reader
  });
}

std::expected<std::unique_ptr<Engine>, std::string> make_engine(std::string_view name, const Config& config) {
  if (name == "echo") return std::make_unique<EchoEngine>(config.echo);
  if (name == "apertium") return std::make_unique<ApertiumEngine>(config.apertium);
  if (name == "openai") {
    // A local server (llama.cpp, Ollama) needs no key; the hosted default does.
    if (config.openai.api_key.empty() && config.openai.base_url.find("://api.openai.com") != std::string::npos)
      return std::unexpected("openai engine: no API key (openai.api_key or VELTO_SERVICE_OPENAI_API_KEY)");
    auto engine = OpenAiEngine::create(config.openai);
    if (!engine) return std::unexpected("openai engine: " + engine.error());
    return std::unique_ptr<Engine>(std::move(*engine));
  }
  return std::unexpected("unknown engine: " + std::string(name));
}

}  // namespace velto::service
