// Language codes as requests and Apertium name them: two- and three-letter
// codes of the same language compare equal ("en", "eng"), and each has an
// English name for messages.
#pragma once

#include <string>
#include <string_view>

namespace velto::service {

// The three-letter code where one is known ("pt-BR" -> "por"), else the code in lower case.
std::string normalize_language(std::string_view code);

// "Spanish" for "es" or "spa"; the code in quotes when unknown.
std::string language_name(std::string_view code);

}  // namespace velto::service
