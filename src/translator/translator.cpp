/*
 * Builds the body of a translation or rewrite request, posts it and gathers the streamed answer
 * into one trimmed string. The public operations all end in run() and differ there by the Events
 * they hand it: a bus with two event names, a callback, or null for the quiet ones. Bytes go from
 * post_streaming into an AnswerReader, whose callback passes each piece on, and the reader's
 * accumulated text becomes the result.
 */
#include "translator/translator.hpp"

#include "translator/answer_reader.hpp"
#include "translator/service_client.hpp"
#include "base/utf8.hpp"

namespace velto::translator {
namespace {

// Where the pieces go: events on a bus, or a caller's callback.
struct Events {
  // Either bus, chunk and complete are all set, or sink alone: run() dereferences the first three
  // unchecked when sink is null. The pointers are borrowed, so their targets must outlive the
  // run() call.
  EventBus* bus = nullptr;
  const std::string* chunk = nullptr;
  const std::string* complete = nullptr;
  const PieceSink* sink = nullptr;
};

BodyMembers translate_body(const std::string& text, const std::string& target_language) {
  return {{"target_language", target_language}, {"text", text}};
}

// All four parameters are strings, so swapped arguments would still compile; keep the order in
// step with the callers.
BodyMembers rewrite_body(const std::string& text, const std::string& target_language, const std::string& mode,
                         const std::string& style) {
  return {{"mode", mode}, {"style", style}, {"target_language", target_language}, {"text", text}};
}

// Sends the request and reads the whole answer. With events, every piece is
// emitted at once and the end event follows a normal end of the body.
Result run(RequestKind kind, const BodyMembers& body, const Events* events, const char* no_result_error) {
  const AnswerForm form = kind == RequestKind::Translate ? AnswerForm::Translation : AnswerForm::Rewrite;
  AnswerReader reader(form, [events](const std::string& piece) {
    if (events == nullptr) return;
    if (events->sink != nullptr) {
      (*events->sink)(piece);
    } else {
      events->bus->emit(*events->chunk, piece);
    }
  });
  const auto sent = post_streaming(kind, body, [&reader](std::string_view bytes) { reader.feed(bytes); });
  // Pieces already emitted are not taken back; the caller gets the error instead of the partial
  // text, and no end event.
  if (!sent) return std::unexpected(sent.error());
  if (events != nullptr) {
    if (events->bus != nullptr) events->bus->emit(*events->complete, nullptr);
  } else if (!reader.has_pieces()) {
    // Only the quiet operations reach this, so the streaming ones can pass a null no_result_error.
    return std::unexpected(std::string(no_result_error));
  }
  // Trimming touches the result alone: pieces " Hallo" and " Welt\n" go out as they are, while the
  // result is "Hallo Welt".
  return std::string(trim_whitespace(reader.accumulated()));
}

}  // namespace

Result translate_stream_with_events(EventBus& events, const std::string& text, const std::string& target_language,
                                    const std::string& chunk_event, const std::string& complete_event) {
  const Events sink{&events, &chunk_event, &complete_event, nullptr};
  return run(RequestKind::Translate, translate_body(text, target_language), &sink, nullptr);
}

Result rewrite_stream_with_events(EventBus& events, const std::string& text, const std::string& target_language,
                                  const std::string& mode, const std::string& style, const std::string& chunk_event,
                                  const std::string& complete_event) {
  const Events sink{&events, &chunk_event, &complete_event, nullptr};
  return run(RequestKind::Rewrite, rewrite_body(text, target_language, mode, style), &sink, nullptr);
}

Result translate_stream(EventBus& events, const std::string& text, const std::string& target_language) {
  // The constants become temporary strings that live until this call returns, which keeps the
  // pointers in Events valid.
  return translate_stream_with_events(events, text, target_language, kChunkEvent, kCompleteEvent);
}

Result rewrite_stream(EventBus& events, const std::string& text, const std::string& target_language,
                      const std::string& mode, const std::string& style) {
  return rewrite_stream_with_events(events, text, target_language, mode, style, kChunkEvent, kCompleteEvent);
}

Result translate_stream_to(const std::string& text, const std::string& target_language, const PieceSink& on_piece) {
  // With no bus set, run() skips the end event.
  const Events sink{nullptr, nullptr, nullptr, &on_piece};
  return run(RequestKind::Translate, translate_body(text, target_language), &sink, nullptr);
}

Result rewrite_stream_to(const std::string& text, const std::string& target_language, const std::string& mode,
                         const std::string& style, const PieceSink& on_piece) {
  const Events sink{nullptr, nullptr, nullptr, &on_piece};
  return run(RequestKind::Rewrite, rewrite_body(text, target_language, mode, style), &sink, nullptr);
}

Result translate_sync(const std::string& text, const std::string& target_language) {
  return run(RequestKind::Translate, translate_body(text, target_language), nullptr, "No translation in response");
}

Result rewrite_sync(const std::string& text, const std::string& target_language, const std::string& mode,
                    const std::string& style) {
  return run(RequestKind::Rewrite, rewrite_body(text, target_language, mode, style), nullptr,
             "No rewrite in response");
}

}  // namespace velto::translator
