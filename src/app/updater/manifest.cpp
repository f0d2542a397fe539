/*
 * Turns the manifest text into a ManifestRelease, or into one error that says which part was
 * wrong. The text first passes a depth and syntax check that builds nothing, and only then becomes
 * a document; the version, the optional fields and finally the download entry are read from it.
 * The first problem ends the parse, so a release is returned only when all its required parts are
 * present. The signature is merely required to be a non-empty string here; nothing is verified
 * against it.
 */
#include "app/updater/manifest.hpp"

#include "app/updater/rfc3339.hpp"

namespace velto::updater {
namespace {

using Json = nlohmann::json;

// Walks the text without building anything and stops at the first level of
// nesting beyond the limit, so hostile input never becomes a deep document.
class DepthCheck final : public nlohmann::json_sax<Json> {
 public:
  explicit DepthCheck(std::size_t max_depth) : max_depth_(max_depth) {}
  bool too_deep = false;
  std::string parse_error_text;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  // Keeps the parser's message for the caller; returning false ends the walk instead of raising an
  // exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    parse_error_text = error.what();
    return false;
  }

 private:
  // Objects and arrays count alike. With a limit of 32 the 32nd open level passes and the 33rd
  // sets too_deep; the false result makes the parser stop there.
  bool enter() {
    if (++depth_ > max_depth_) too_deep = true;
    return !too_deep;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t max_depth_;
  std::size_t depth_ = 0;
};

// The where text opens the error message, so the same check serves the manifest and a platform
// entry.
std::expected<std::string, std::string> required_string(const Json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected(where + " has no \"" + key + "\"");
  if (!it->is_string()) return std::unexpected(where + "'s \"" + key + "\" is not a string");
  if (it->get_ref<const std::string&>().empty()) return std::unexpected(where + "'s \"" + key + "\" is empty");
  return it->get<std::string>();
}

// A missing key and an explicit null both give an empty optional, which is a success; another type
// is an error. Unlike required_string, an empty string is accepted.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(std::string("the manifest's \"") + key + "\" is not a string");
  return it->get<std::string>();
}

}  // namespace

std::expected<Json, std::string> parse_bounded_json(std::string_view text, std::size_t max_depth) {
  DepthCheck check(max_depth);
  // Strict mode also refuses text that continues after the first complete value.
  const bool ok = Json::sax_parse(text, &check, Json::input_format_t::json, /*strict=*/true);
  // Asked before the general failure: stopping for depth also makes the walk return false, but
  // leaves no parser message to show.
  if (check.too_deep) return std::unexpected("nested deeper than " + std::to_string(max_depth) + " levels");
  if (!ok) return std::unexpected(check.parse_error_text.empty() ? "not JSON" : check.parse_error_text);
  // The second pass builds the document, now that its nesting is known to be within the limit.
  Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::unexpected("not JSON");
  return document;
}

std::expected<ManifestRelease, std::string> parse_manifest(std::string_view body,
                                                           std::span<const std::string> platform_keys) {
  auto fail = [](const std::string& why) { return std::unexpected("Invalid update manifest: " + why); };
  auto document = parse_bounded_json(body);
  if (!document) return fail(document.error());
  if (!document->is_object()) return fail("not a JSON object");

  ManifestRelease release;
  auto version_text = required_string(*document, "version", "the manifest");
  if (!version_text) return fail(version_text.error());
  auto version = parse_semver(*version_text);
  if (!version) return fail(version.error());
  release.version = std::move(*version);

  auto notes = optional_string(*document, "notes");
  if (!notes) return fail(notes.error());
  release.notes = std::move(*notes);
  auto pub_date = optional_string(*document, "pub_date");
  if (!pub_date) return fail(pub_date.error());
  if (*pub_date) {
    // The date is parsed only to validate it; the release keeps the original text.
    if (auto parsed = parse_rfc3339(**pub_date); !parsed) return fail("\"pub_date\": " + parsed.error());
  }
  release.pub_date = std::move(*pub_date);

  // Points into the document, which must therefore stay alive and unchanged until the url and
  // signature have been read.
  const Json* entry = nullptr;
  std::string where = "the manifest";
  if (const auto platforms = document->find("platforms"); platforms != document->end()) {
    if (!platforms->is_object()) return fail("\"platforms\" is not an object");
    // The caller's key order sets the preference, not the order in the manifest. A matching entry
    // that is not an object is an error, and later keys are not tried as a fallback.
    for (const auto& key : platform_keys) {
      if (const auto it = platforms->find(key); it != platforms->end()) {
        if (!it->is_object()) return fail("the platform entry \"" + key + "\" is not an object");
        entry = &*it;
        release.platform_key = key;
        where = "the platform entry \"" + key + "\"";
        break;
      }
    }
    // Once a platform table exists, a url at the top level is not considered, even if no key
    // matches.
    if (!entry) {
      std::string tried;
      for (const auto& key : platform_keys) tried += (tried.empty() ? "" : ", ") + key;
      return fail("no platform entry for " + (tried.empty() ? std::string("this platform") : tried));
    }
  } else if (document->contains("url")) {
    // In the single-platform form the manifest is its own entry, and platform_key stays empty.
    entry = &*document;
  } else {
    return fail("neither \"platforms\" nor \"url\" is present");
  }

  auto url = required_string(*entry, "url", where);
  if (!url) return fail(url.error());
  auto signature = required_string(*entry, "signature", where);
  if (!signature) return fail(signature.error());
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

}  // namespace velto::updater
