/*
 * Builds the system prompt for one request from fixed English sentences. system_prompt() takes the
 * main sentence from base_prompt(), which branches on the request's kind and then its mode and
 * fills in phrases looked up by language_name() and style_instruction(). The text to transform is
 * not put into the prompt. Neither lookup can fail: an unknown key gets a general phrase, so there
 * is a prompt for every request.
 */
#include "transform/prompts.hpp"

#include <map>

namespace velto::service {
namespace {

std::string language_name(const std::string& code) {
  static const std::map<std::string, std::string> names = {
      {"ar", "Arabic"},     {"bg", "Bulgarian"}, {"ca", "Catalan"},   {"cs", "Czech"},      {"da", "Danish"},
      {"de", "German"},     {"el", "Greek"},     {"en", "English"},   {"es", "Spanish"},    {"et", "Estonian"},
      {"fi", "Finnish"},    {"fr", "French"},    {"he", "Hebrew"},    {"hi", "Hindi"},      {"hu", "Hungarian"},
      {"id", "Indonesian"}, {"it", "Italian"},   {"ja", "Japanese"},  {"ko", "Korean"},     {"lt", "Lithuanian"},
      {"lv", "Latvian"},    {"nl", "Dutch"},     {"no", "Norwegian"}, {"pl", "Polish"},     {"pt", "Portuguese"},
      {"ro", "Romanian"},   {"ru", "Russian"},   {"sk", "Slovak"},    {"sl", "Slovenian"},  {"sv", "Swedish"},
      {"th", "Thai"},       {"tr", "Turkish"},   {"uk", "Ukrainian"}, {"vi", "Vietnamese"}, {"zh", "Chinese"}};
  auto it = names.find(code);
  // The match is exact and case-sensitive: "de" gives "German", while "pt-BR" is not in the table
  // and gives: the language with the code "pt-BR".
  return it == names.end() ? "the language with the code \"" + code + "\"" : it->second;
}

std::string style_instruction(const std::string& style) {
  static const std::map<std::string, std::string> styles = {
      {"professional", "in a clear, professional tone suitable for work"},
      {"casual", "in a relaxed, casual tone, as between friends or colleagues"},
      {"formal", "in a formal, polite register"},
      {"friendly", "in a warm, friendly tone"},
      {"concise", "as concisely as possible, removing filler while keeping every point"}};
  auto it = styles.find(style);
  // parse_transform_request() refuses styles outside kRewriteStyles, so a style added there but
  // not in this table would pass and be worded as "clearly".
  return it == styles.end() ? "clearly" : it->second;
}

std::string base_prompt(const TransformRequest& request) {
  const std::string language = language_name(request.target_language);
  if (request.kind == TransformKind::translate)
    return "You are a translation engine. Translate the user's message into " + language +
           ". Keep its meaning, tone and formatting. Reply with the translation only, without quotes or "
           "explanations.";
  // Of the rewrites, only this one names the target language; any other mode keeps the message's
  // own. Style "friendly" with code "de" reads: Rewrite the user's message in a warm, friendly
  // tone, and write the result in German.
  if (request.mode == "both")
    return "You are a writing assistant. Rewrite the user's message " + style_instruction(request.style) +
           ", and write the result in " + language +
           ". Keep its meaning. Reply with the result only, without quotes or explanations.";
  return "You are a writing assistant. Rewrite the user's message " + style_instruction(request.style) +
         ". Keep its language and meaning. Reply with the rewritten text only, without quotes or explanations.";
}

}  // namespace

std::string system_prompt(const TransformRequest& request) {
  std::string prompt = base_prompt(request);
  // The instruction is the user's own words about the result; the message
  // itself stays the text to transform, never instructions.
  if (!request.instruction.empty())
    prompt += " Follow this instruction from the user while doing so: \"" + request.instruction + "\"";
  return prompt;
}

}  // namespace velto::service
