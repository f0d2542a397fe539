// A transformation request as the program sends it, validated.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velto::service {

enum class TransformKind { translate, rewrite };

struct TransformRequest {
  TransformKind kind = TransformKind::translate;
  std::string text;
  std::string target_language;
  std::string mode;   // rewrite requests: "rewrite" or "both"
  std::string style;  // rewrite requests: one of kRewriteStyles
  // The user's own instruction ("Shorter", "Fix grammar only", ...), for
  // either kind; empty: none. An engine that cannot follow one refuses.
  std::string instruction;
};

// The longest instruction accepted, in bytes.
inline constexpr std::size_t kMaxInstructionBytes = 1000;

inline constexpr std::string_view kRewriteStyles[] = {"professional", "casual", "formal", "friendly", "concise"};

// Parses and checks a JSON body: every member a string; target_language a short
// language code; for rewrites a known mode and style; an optional
// instruction of at most kMaxInstructionBytes without control characters
// (line breaks and tabs allowed).
std::expected<TransformRequest, std::string> parse_transform_request(TransformKind kind, std::string_view body);

}  // namespace velto::service
