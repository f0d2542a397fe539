#include "translator/service_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto::translator {
namespace {

struct AddressCase {
  const char* name;
  std::string address;
  std::string kept;   // the normalized address; empty when refused
  std::string error;  // the refusal; empty when accepted
};

class ServiceAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ServiceAddress, AcceptsHttpsAnywhereAndHttpOnlyOnThisMachine) {
  const auto checked = check_service_address(GetParam().address);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(*checked, GetParam().kept);
    // What the program keeps passes the check unchanged.
    EXPECT_EQ(check_service_address(*checked).value_or("refused"), *checked);
  } else {
    ASSERT_FALSE(checked.has_value()) << *checked;
    EXPECT_EQ(checked.error(), GetParam().error);
  }
}

const std::string kNotOnThisMachine =
    "http:// is only for a service on this machine (127.0.0.1, ::1 or localhost): use https://";
const std::string kScheme = "The address must start with https:// (or http:// for a service on this machine)";
const std::string kUserInfo = "The address must not hold a user name or password (the part before @)";
const std::string kPort = "The address's port must be a number from 1 to 65535";
const std::string kHostName = "The address's host name is not valid";
const std::string kIpv4 = "The address's host is not valid: write an IPv4 address as four numbers from 0 to 255";
const std::string kIpv6 = "The address's host is not a valid IPv6 address";

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceAddress,
    ::testing::Values(
        AddressCase{"https_host", "https://velto.example.com", "https://velto.example.com", ""},
        AddressCase{"https_case_and_trailing_slashes", " HTTPS://Velto.Example.COM:8443// \n",
                    "https://velto.example.com:8443", ""},
        AddressCase{"https_path_prefix_kept", "https://example.com/velto/", "https://example.com/velto", ""},
        AddressCase{"https_ipv4", "https://192.0.2.10:443", "https://192.0.2.10:443", ""},
        AddressCase{"https_ipv6", "https://[2001:DB8::1]:8443", "https://[2001:db8::1]:8443", ""},
        AddressCase{"port_leading_zeros_dropped", "https://velto.example.com:0443", "https://velto.example.com:443",
                    ""},
        AddressCase{"http_127_0_0_1", "http://127.0.0.1:54330", "http://127.0.0.1:54330", ""},
        AddressCase{"http_anywhere_in_127_8", "http://127.45.0.200:8080/", "http://127.45.0.200:8080", ""},
        AddressCase{"http_localhost", "http://LocalHost:11434", "http://localhost:11434", ""},
        AddressCase{"http_ipv6_loopback", "http://[::1]:8080", "http://[::1]:8080", ""},
        AddressCase{"http_ipv6_loopback_long_form", "http://[0:0:0:0:0:0:0:1]", "http://[0:0:0:0:0:0:0:1]", ""},
        AddressCase{"http_lan_address", "http://192.168.1.20:54330", "", kNotOnThisMachine},
        AddressCase{"http_host_name", "http://velto.example.com", "", kNotOnThisMachine},
        AddressCase{"http_looks_like_loopback", "http://127.0.0.1.example.com", "", kNotOnThisMachine},
        AddressCase{"http_localhost_subdomain", "http://localhost.example.com", "", kNotOnThisMachine},
        AddressCase{"http_ipv6_not_loopback", "http://[::2]", "", kNotOnThisMachine},
        AddressCase{"http_ipv4_mapped", "http://[::ffff:127.0.0.1]", "", kNotOnThisMachine},
        AddressCase{"http_short_ipv4", "http://127.1:54330", "", kIpv4},
        AddressCase{"http_octal_ipv4", "http://0177.0.0.1", "", kIpv4},
        AddressCase{"http_leading_zero_octet", "http://127.0.0.01", "", kIpv4},
        AddressCase{"http_hex_ipv4", "http://0x7f.0.0.1", "", kIpv4},
        AddressCase{"http_decimal_ipv4", "http://2130706433", "", kIpv4},
        AddressCase{"octet_too_large", "https://256.1.1.1", "", kIpv4},
        AddressCase{"user_and_password", "https://ada:secret@velto.example.com", "", kUserInfo},
        AddressCase{"user_before_loopback", "http://evil.example@127.0.0.1", "", kUserInfo},
        AddressCase{"query", "https://velto.example.com/?key=x", "",
                    "The address must not have a query (the part from ?)"},
        AddressCase{"fragment", "https://velto.example.com#top", "",
                    "The address must not have a fragment (the part from #)"},
        AddressCase{"backslash", "http://127.0.0.1\\@evil.example.com", "", "The address must not contain a backslash"},
        AddressCase{"inner_space", "https://velto example.com", "",
                    "The address must not contain spaces or line breaks"},
        AddressCase{"line_break", "https://velto.example.com\r\nX-Evil: 1", "",
                    "The address must not contain spaces or line breaks"},
        AddressCase{"non_ascii_host", "https://v\xC3\xA9lto.example.com", "",
                    "The address must be plain ASCII: write an international host name in its xn-- form"},
        AddressCase{"empty", "  ", "", "Give the service's address, such as https://velto.example.com"},
        AddressCase{"no_scheme", "velto.example.com", "", kScheme},
        AddressCase{"other_scheme", "ftp://velto.example.com", "", kScheme},
        AddressCase{"file_scheme", "file:///etc/passwd", "", kScheme},
        AddressCase{"no_host", "https:///functions", "", "The address has no host name"},
        AddressCase{"no_host_only_port", "https://:443", "", "The address has no host name"},
        AddressCase{"bad_host_character", "https://velto_example!.com", "", kHostName},
        AddressCase{"empty_label", "https://velto..example.com", "", kHostName},
        AddressCase{"label_starts_with_hyphen", "https://-velto.example.com", "", kHostName},
        AddressCase{"unclosed_ipv6", "https://[::1", "", kIpv6}, AddressCase{"bad_ipv6", "https://[1:::2]", "", kIpv6},
        AddressCase{"ipv6_zone", "http://[::1%25lo]", "", kIpv6},
        AddressCase{"text_after_ipv6", "https://[::1]x", "", kIpv6},
        AddressCase{"port_zero", "https://velto.example.com:0", "", kPort},
        AddressCase{"port_too_large", "https://velto.example.com:65536", "", kPort},
        AddressCase{"port_of_many_digits", "http://[::1]:" + std::string(40, '1') + "8080", "", kPort},
        AddressCase{"port_empty", "https://velto.example.com:", "", kPort},
        AddressCase{"port_not_a_number", "https://velto.example.com:https", "", kPort},
        AddressCase{"two_ports", "https://velto.example.com:443:80", "", kPort}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceKey, OneWordOfPrintableAsciiWithoutTheBlanksAround) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.c2lnbmF0dXJl";
  EXPECT_EQ(check_service_key(" " + jwt + "\n").value_or("refused"), jwt);
  EXPECT_EQ(check_service_key("").error(), "Give the service's API key");
  EXPECT_EQ(check_service_key(" \t ").error(), "Give the service's API key");
  const std::string one_word = "The API key must be one word of plain characters, without spaces or line breaks";
  EXPECT_EQ(check_service_key("two words").error(), one_word);
  EXPECT_EQ(check_service_key("key\r\nX-Injected: 1").error(), one_word);
  EXPECT_EQ(check_service_key("k\xC3\xA9y").error(), one_word);
  EXPECT_EQ(check_service_key(std::string(8193, 'k')).error(), "The API key is too long (at most 8192 characters)");
  EXPECT_TRUE(check_service_key(std::string(8192, 'k')).has_value());
}

TEST(LoopbackHost, OnlyTheMachineItself) {
  for (const char* host : {"127.0.0.1", "127.255.255.254", "localhost", "LOCALHOST", "::1", "[::1]", "0::1", "::0:1"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"128.0.0.1", "126.255.255.255", "127.1", "localhost.", "localhostx", "::", "::2",
                           "::ffff:127.0.0.1", "1::1", "", "[::1"})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace velto::translator
