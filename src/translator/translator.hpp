#pragma once
// The six transformation operations. Each sends one request and reads the
// streamed answer to its end. The streaming ones emit every piece as it
// arrives (piece event, payload the piece as a JSON string) and, when the
// body ends normally, the end event (payload null), and give the whole result
// trimmed (possibly empty). The quiet ones emit nothing and fail with "No
// translation in response" / "No rewrite in response" when no piece came.
// Errors of the request are passed through unchanged; a body that breaks off
// gives "Stream error: {error}" and no end event.
#include <expected>
#include <functional>
#include <string>

#include "base/event_bus.hpp"

namespace velto::translator {

using Result = std::expected<std::string, std::string>;

inline constexpr const char* kChunkEvent = "translation-chunk";
inline constexpr const char* kCompleteEvent = "translation-complete";

Result translate_stream_with_events(EventBus& events, const std::string& text, const std::string& target_language,
                                    const std::string& chunk_event, const std::string& complete_event);
Result rewrite_stream_with_events(EventBus& events, const std::string& text, const std::string& target_language,
                                  const std::string& mode, const std::string& style, const std::string& chunk_event,
                                  const std::string& complete_event);
Result translate_stream(EventBus& events, const std::string& text, const std::string& target_language);
Result rewrite_stream(EventBus& events, const std::string& text, const std::string& target_language,
                      const std::string& mode, const std::string& style);
Result translate_sync(const std::string& text, const std::string& target_language);

// The streaming operations for a caller that emits by itself (inline mode
// shows only the pieces of its current transformation): each piece goes to
// `on_piece` as it arrives; no event is emitted, not even the end event.
using PieceSink = std::function<void(const std::string& piece)>;
Result translate_stream_to(const std::string& text, const std::string& target_language, const PieceSink& on_piece);
Result rewrite_stream_to(const std::string& text, const std::string& target_language, const std::string& mode,
                         const std::string& style, const PieceSink& on_piece);
Result rewrite_sync(const std::string& text, const std::string& target_language, const std::string& mode,
                    const std::string& style);

}  // namespace velto::translator
