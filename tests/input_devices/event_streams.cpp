/*
 * Turns a recorded text stream into typed lines, and input events into short text that tests can
 * compare. Reading goes line by line: the comment is cut, device, time and third word are taken,
 * and that word decides how the rest is parsed. Bad lines are reported through non-fatal
 * expectations, so the caller still gets a vector back.
 */
#include "event_streams.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace velto::evdev::testing {

std::vector<StreamLine> read_stream(const std::string& name) {
  const std::string path = std::string(VELTO_STREAMS_DIR) + "/" + name;
  std::ifstream file(path);
  // Non-fatal: with an unreadable file the loop below reads nothing and the result is empty.
  EXPECT_TRUE(file.good()) << "cannot read " << path;
  std::vector<StreamLine> lines;
  std::map<std::string, int> ids;
  std::string text;
  for (int number = 1; std::getline(file, text); ++number) {
    if (auto comment = text.find('#'); comment != std::string::npos) text.erase(comment);
    std::istringstream words(text);
    StreamLine line;
    std::string time, what;
    if (!(words >> line.device)) continue;
    const bool ok = static_cast<bool>(words >> time >> what);
    EXPECT_TRUE(ok) << path << ":" << number << ": expected DEVICE TIME ...";
    if (!ok) continue;
    const auto dot = time.find('.');
    // The digits after the dot are taken as a count of microseconds, so all six must be written:
    // 12.000345 gives 12'000'345.
    line.micros = std::stoull(time.substr(0, dot)) * 1'000'000 +
                  (dot == std::string::npos ? 0 : std::stoull(time.substr(dot + 1)));
    // emplace leaves an existing entry alone, so a device keeps its first number; a new one gets
    // the map's size plus one.
    line.device_id = ids.emplace(line.device, static_cast<int>(ids.size()) + 1).first->second;
    if (what == "gone") {
      line.kind = StreamLine::Kind::Gone;
    } else if (what == "held") {
      // No codes after the word is valid and leaves the list empty: no key is held.
      line.kind = StreamLine::Kind::Held;
      std::string code;
      while (words >> code) line.held.push_back(static_cast<std::uint16_t>(std::stoul(code, nullptr, 16)));
    } else {
      std::string code;
      std::int32_t value = 0;
      const bool event_ok = static_cast<bool>(words >> code >> value);
      EXPECT_TRUE(event_ok) << path << ":" << number << ": expected TYPE CODE VALUE";
      line.event.time.tv_sec = static_cast<time_t>(line.micros / 1'000'000);
      line.event.time.tv_usec = static_cast<suseconds_t>(line.micros % 1'000'000);
      line.event.type = static_cast<std::uint16_t>(std::stoul(what, nullptr, 16));
      line.event.code = static_cast<std::uint16_t>(std::stoul(code, nullptr, 16));
      line.event.value = value;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string describe(const InputEvent& event) {
  // Stays "?" for a type the switch does not list.
  const char* type = "?";
  switch (event.type) {
    case InputEventType::LeftMouseDown: type = "LeftMouseDown"; break;
    case InputEventType::RightMouseDown: type = "RightMouseDown"; break;
    case InputEventType::OtherMouseDown: type = "OtherMouseDown"; break;
    case InputEventType::MouseMoved: type = "MouseMoved"; break;
    case InputEventType::KeyDown: type = "KeyDown"; break;
    case InputEventType::KeyUp: type = "KeyUp"; break;
    case InputEventType::FlagsChanged: type = "FlagsChanged"; break;
  }
  const std::string held = modifiers_text(event.modifiers);
  return std::string(type) + " " + std::string(key_name(event.key)) + " " + (held.empty() ? "-" : held);
}

}  // namespace velto::evdev::testing
