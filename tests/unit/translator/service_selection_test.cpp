/*
 * Checks how one service endpoint is picked from the offers for this run, from the user and from
 * the system, with a built-in endpoint as the last resort. Two table-driven suites feed rows
 * through choose_service and parse_service_file, so a new case is a new row. The last two tests go
 * through real files and stores under a TempDataHome, up to ServiceSelection, which remembers the
 * choice. Notes about rejected offers are compared word for word, so a reworded message fails
 * here.
 */
#include "translator/service_selection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/secrets.hpp"
#include "settings/settings.hpp"
#include "support/temp_data_home.hpp"

namespace velto::translator {

// GoogleTest finds this by argument-dependent lookup, which is why it stands in the named
// namespace and not in the anonymous one below. Failed comparisons then show the address and key
// as text.
void PrintTo(const ServiceEndpoint& endpoint, std::ostream* out) {
  *out << "{" << endpoint.base_url << ", " << endpoint.api_key << "}";
}

namespace {

const ServiceEndpoint kBuiltIn{"http://127.0.0.1:54330", "built-in-key"};
// Handed to choose_service only as text: the expected notes about the system offer quote it.
const char* kSystemPath = "/etc/velto/velto.json";

// One row: three offers in falling precedence, then the expected outcome. Rows are filled by
// position, so swapping two of the offers would still compile and quietly test something else.
struct ChoiceCase {
  // Becomes part of the test name, so it must be unique in the suite and hold only letters, digits
  // and underscores.
  const char* name;
  ServiceOffer this_run, user, system;
  ServiceEndpoint endpoint;
  ServiceSource source;
  // One note for each offer that gave something unusable, in order of precedence. Offers that are
  // empty, or that merely lost to a higher one, leave no note.
  std::vector<std::string> set_aside;
};

class ServicePrecedence : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ServicePrecedence, TheFirstSourceWithASoundAddressAndKeyWins) {
  const ChoiceCase& c = GetParam();
  const ChosenService chosen = choose_service(c.this_run, c.user, c.system, kBuiltIn, kSystemPath);
  EXPECT_EQ(chosen.endpoint, c.endpoint);
  EXPECT_EQ(chosen.source, c.source);
  EXPECT_EQ(chosen.set_aside, c.set_aside);
}

// With all members empty an offer counts as not made: it is passed over without a note.
const ServiceOffer kNone{};
// The members are address, key and the reason the source could not be read; that reason is empty
// for a usable offer.
const ServiceOffer kUser{"https://team.example.com", "user-key", ""};
const ServiceOffer kSystem{"https://velto.corp.example", "system-key", ""};

INSTANTIATE_TEST_SUITE_P(
    Sources, ServicePrecedence,
    ::testing::Values(
        ChoiceCase{"nothing_set_gives_the_built_in", kNone, kNone, kNone, kBuiltIn, ServiceSource::BuiltIn, {}},
        ChoiceCase{"system_over_built_in",
                   kNone,
                   kNone,
                   kSystem,
                   {"https://velto.corp.example", "system-key"},
                   ServiceSource::System,
                   {}},
        ChoiceCase{"user_over_system",
                   kNone,
                   kUser,
                   kSystem,
                   {"https://team.example.com", "user-key"},
                   ServiceSource::User,
                   {}},
        ChoiceCase{"this_run_over_user",
                   {"http://localhost:9000/", "run-key", ""},
                   kUser,
                   kSystem,
                   {"http://localhost:9000", "run-key"},
                   ServiceSource::ThisRun,
                   {}},
        ChoiceCase{"address_normalized",
                   kNone,
                   {" HTTPS://Team.Example.com/ ", " user-key\n", ""},
                   kNone,
                   {"https://team.example.com", "user-key"},
                   ServiceSource::User,
                   {}},
        ChoiceCase{"user_http_elsewhere_falls_to_system",
                   kNone,
                   {"http://192.168.1.5:54330", "user-key", ""},
                   kSystem,
                   {"https://velto.corp.example", "system-key"},
                   ServiceSource::System,
                   {"Your service in Settings was set aside: http:// is only for a service on this machine "
                    "(127.0.0.1, ::1 or localhost): use https://"}},
        ChoiceCase{"user_without_key_never_borrows_the_system_key",
                   kNone,
                   {"https://team.example.com", "", ""},
                   kSystem,
                   {"https://velto.corp.example", "system-key"},
                   ServiceSource::System,
                   {"Your service in Settings was set aside: it gives no API key for https://team.example.com"}},
        ChoiceCase{"system_key_without_address",
                   kNone,
                   kNone,
                   {"", "system-key", ""},
                   kBuiltIn,
                   ServiceSource::BuiltIn,
                   {"The service in /etc/velto/velto.json was set aside: it gives an API key but no address"}},
        ChoiceCase{"system_with_bad_key",
                   kNone,
                   kNone,
                   {"https://velto.corp.example", "two words", ""},
                   kBuiltIn,
                   ServiceSource::BuiltIn,
                   {"The service in /etc/velto/velto.json was set aside: the API key must be one word of plain "
                    "characters, without spaces or line breaks"}},
        ChoiceCase{"unreadable_system_file",
                   kNone,
                   kNone,
                   {"", "", "it is not a JSON object"},
                   kBuiltIn,
                   ServiceSource::BuiltIn,
                   {"The service in /etc/velto/velto.json was set aside: it is not a JSON object"}},
        ChoiceCase{"both_set_aside_in_order",
                   kNone,
                   {"https://a.example?x=1", "k", ""},
                   {"https://user:pw@b.example", "k", ""},
                   kBuiltIn,
                   ServiceSource::BuiltIn,
                   {"Your service in Settings was set aside: the address must not have a query (the part from ?)",
                    "The service in /etc/velto/velto.json was set aside: the address must not hold a user name or "
                    "password (the part before @)"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FileCase {
  const char* name;
  std::string text;
  ServiceOffer offer;
};

class ServiceFile : public ::testing::TestWithParam<FileCase> {};

// Members are compared one by one, so a failure names the one that differs.
TEST_P(ServiceFile, ReadsTheTwoMembersOrSaysWhyNot) {
  const ServiceOffer offer = parse_service_file(GetParam().text);
  EXPECT_EQ(offer.base_url, GetParam().offer.base_url);
  EXPECT_EQ(offer.api_key, GetParam().offer.api_key);
  EXPECT_EQ(offer.unreadable, GetParam().offer.unreadable);
}

// Missing, null and empty members all read as empty, without a complaint, and unknown ones such as
// "about" are ignored. A member of the wrong type voids the whole offer: with 443 as the address,
// the good key "k" is dropped too.
INSTANTIATE_TEST_SUITE_P(
    Texts, ServiceFile,
    ::testing::Values(
        FileCase{"both",
                 R"({"serviceBaseUrl": "https://v.example", "serviceApiKey": "k", "about": "..."})",
                 {"https://v.example", "k", ""}},
        FileCase{"as_shipped_empty_members", R"({"about": "x", "serviceBaseUrl": "", "serviceApiKey": ""})", {}},
        FileCase{"null_members", R"({"serviceBaseUrl": null, "serviceApiKey": null})", {}},
        FileCase{"empty_object", "{}", {}}, FileCase{"only_the_key", R"({"serviceApiKey": "k"})", {"", "k", ""}},
        FileCase{"number_for_the_address",
                 R"({"serviceBaseUrl": 443, "serviceApiKey": "k"})",
                 {"", "", "its serviceBaseUrl is not a text"}},
        FileCase{"not_json", "serviceBaseUrl=https://v.example", {"", "", "it is not a JSON object"}},
        FileCase{"an_array", R"(["https://v.example"])", {"", "", "it is not a JSON object"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceFileOnDisk, AMissingFileOffersNothingAndAnUnreadableOneSaysSo) {
  velto::testing::TempDataHome home;
  // The temporary home redirects the system path, so the steps below work on a scratch file.
  EXPECT_EQ(system_service_file(), home.system_file().string());
  EXPECT_FALSE(read_service_file(home.system_file().string()).offers_anything());
  home.write_system_file(R"({"serviceBaseUrl": "https://v.example", "serviceApiKey": "k"})");
  EXPECT_EQ(read_service_file(home.system_file().string()).base_url, "https://v.example");
  if (::geteuid() != 0) {  // root reads any file
    ::chmod(home.system_file().c_str(), 0);
    EXPECT_EQ(read_service_file(home.system_file().string()).unreadable, "it cannot be read (Permission denied)");
  }
  // Deleting needs write access to the directory, not to the file, so mode 0 does not stand in the
  // way.
  std::filesystem::remove(home.system_file());
  // A directory under the file's name exists but cannot be read as a file. This fails for root as
  // well, so the unreadable case is covered whoever runs the test.
  std::filesystem::create_directories(home.system_file());
  EXPECT_TRUE(read_service_file(home.system_file().string()).unreadable.starts_with("it cannot be read ("));
}

// The user's choice as the stores hold it: the key counts only for the
// address it was stored with.
TEST(UserOffer, TheStoredKeyGoesOnlyWithItsOwnAddress) {
  // Declared first, so it is destroyed after both stores.
  velto::testing::TempDataHome home;
  settings::SettingsStore settings;
  settings::SecretStore secrets;
  EXPECT_FALSE(user_offer(settings, secrets).offers_anything());
  ASSERT_TRUE(secrets.set_service_key({"https://a.example", "key-a"}));
  ASSERT_TRUE(settings.set_service_base_url("https://b.example"));
  // The address is kept and the key left blank. Given to choose_service, such an offer would be
  // set aside for lack of a key.
  const ServiceOffer mismatched = user_offer(settings, secrets);
  EXPECT_EQ(mismatched.base_url, "https://b.example");
  EXPECT_EQ(mismatched.api_key, "");
  // The mismatch did not erase the key: going back to its address brings "key-a" back without
  // storing it again.
  ASSERT_TRUE(settings.set_service_base_url("https://a.example"));
  EXPECT_EQ(user_offer(settings, secrets).api_key, "key-a");

  ServiceSelection selection;
  selection.set_built_in(kBuiltIn);
  // Setting an offer does not choose it; current() stays on the built-in endpoint until choose()
  // has run.
  selection.set_system_offer(kSystem, "/etc/velto/velto.json");
  EXPECT_EQ(selection.current().endpoint, kBuiltIn);  // before the first choice
  const ChosenService chosen = selection.choose(settings, secrets);
  EXPECT_EQ(chosen.endpoint, (ServiceEndpoint{"https://a.example", "key-a"}));
  EXPECT_EQ(selection.current().source, ServiceSource::User);
  // Still the system's address, although the user's offer won.
  EXPECT_EQ(selection.system_base_url(), "https://velto.corp.example");
}

}  // namespace
}  // namespace velto::translator
