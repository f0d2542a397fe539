/*
 * Reduces language codes to one canonical key and turns that key into an English name. A code
 * first loses its region and its upper case, then is looked up in the two-letter table; the result
 * is the key into the name table. Both tables are built on first use and only read afterwards, so
 * concurrent callers need no lock.
 */
#include "transform/languages.hpp"

#include <map>

namespace velto::service {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// Several codes may share one value: "sr", "hr" and "bs" all become "hbs", so they compare equal
// once normalized and are all named Serbo-Croatian. Each value needs an entry in names(), or
// language_name would fall back to quoting the code.
const Table& two_to_three() {
  static const Table table = {{"af", "afr"}, {"ar", "ara"}, {"be", "bel"}, {"bg", "bul"}, {"br", "bre"}, {"ca", "cat"},
                              {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"},
                              {"eo", "epo"}, {"es", "spa"}, {"eu", "eus"}, {"fi", "fin"}, {"fr", "fra"}, {"ga", "gle"},
                              {"gl", "glg"}, {"he", "heb"}, {"hi", "hin"}, {"hu", "hun"}, {"id", "ind"}, {"is", "isl"},
                              {"it", "ita"}, {"ja", "jpn"}, {"kk", "kaz"}, {"ko", "kor"}, {"mk", "mkd"}, {"mt", "mlt"},
                              {"nb", "nob"}, {"nl", "nld"}, {"nn", "nno"}, {"oc", "oci"}, {"pl", "pol"}, {"pt", "por"},
                              {"ro", "ron"}, {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sv", "swe"}, {"th", "tha"},
                              {"tr", "tur"}, {"uk", "ukr"}, {"ur", "urd"}, {"vi", "vie"}, {"zh", "zho"}, {"sr", "hbs"},
                              {"hr", "hbs"}, {"bs", "hbs"}};
  return table;
}

// Keyed by what normalize_language returns, so a two-letter key added here would not be found if
// two_to_three() maps that code to a longer one.
const Table& names() {
  static const Table table = {{"afr", "Afrikaans"},
                              {"ara", "Arabic"},
                              {"arg", "Aragonese"},
                              {"ast", "Asturian"},
                              {"bel", "Belarusian"},
                              {"bre", "Breton"},
                              {"bul", "Bulgarian"},
                              {"cat", "Catalan"},
                              {"ces", "Czech"},
                              {"cym", "Welsh"},
                              {"dan", "Danish"},
                              {"deu", "German"},
                              {"ell", "Greek"},
                              {"eng", "English"},
                              {"epo", "Esperanto"},
                              {"eus", "Basque"},
                              {"fin", "Finnish"},
                              {"fra", "French"},
                              {"gle", "Irish"},
                              {"glg", "Galician"},
                              {"hbs", "Serbo-Croatian"},
                              {"heb", "Hebrew"},
                              {"hin", "Hindi"},
                              {"hun", "Hungarian"},
                              {"ind", "Indonesian"},
                              {"isl", "Icelandic"},
                              {"ita", "Italian"},
                              {"jpn", "Japanese"},
                              {"kaz", "Kazakh"},
                              {"kor", "Korean"},
                              {"mkd", "Macedonian"},
                              {"mlt", "Maltese"},
                              {"nld", "Dutch"},
                              {"nno", "Norwegian Nynorsk"},
                              {"nob", "Norwegian Bokmål"},
                              {"oci", "Occitan"},
                              {"pol", "Polish"},
                              {"por", "Portuguese"},
                              {"ron", "Romanian"},
                              {"rus", "Russian"},
                              {"slk", "Slovak"},
                              {"slv", "Slovenian"},
                              {"spa", "Spanish"},
                              {"swe", "Swedish"},
                              {"tha", "Thai"},
                              {"tur", "Turkish"},
                              {"ukr", "Ukrainian"},
                              {"urd", "Urdu"},
                              {"vie", "Vietnamese"},
                              {"zho", "Chinese"}};
  return table;
}

}  // namespace

// A code missing from the table passes through in lower case, which is how three-letter codes
// work: "ENG" gives "eng". "zh_TW" stops at the underscore, becomes "zh" and then "zho". An empty
// code stays empty.
std::string normalize_language(std::string_view code) {
  std::string lower;
  for (char c : code) {
    if (c == '-' || c == '_') break;  // "pt-BR" -> "pt"
    // std::tolower is undefined for negative values, which a plain char holds for non-ASCII bytes
    // where char is signed; hence the cast to unsigned char first.
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // Both calls return the same static table, so the iterator may be compared with the end() of the
  // second call.
  auto it = two_to_three().find(lower);
  return it == two_to_three().end() ? lower : it->second;
}

// The lookup uses the normalized code, but the fallback quotes the code as the caller wrote it:
// "xx-YY" comes back in quotes with its region and case intact.
std::string language_name(std::string_view code) {
  const std::string normal = normalize_language(code);
  auto it = names().find(normal);
  return it == names().end() ? "\"" + std::string(code) + "\"" : it->second;
}

}  // namespace velto::service
