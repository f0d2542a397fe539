#pragma once
// A minisign key pair's public half and two genuine signatures (prehashed and
// legacy) of kSignedData, made once with the minisign tool; the minisign
// targets check that nothing but these verifies.
#include <string_view>

namespace velto::fuzz {

inline constexpr std::string_view kSignedData = "velto update package\n";

// base64 of the whole public-key file.
inline constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzZGRTZGMjVGQjkyQzIxQQpSV1Fhd3BMN0pXLyt4bEc1cUNrMzlaRnI0K1F"
    "hamZvRXhCR2FTYlBqbzVxVUVCdGdaU24vNlc1ZQo=";

// The ".minisig" files, as text (the targets base64-encode them as the
// manifest carries them).
inline constexpr std::string_view kPrehashedSignatureFile =
    "untrusted comment: signature from minisign secret key\n"
    "RUQawpL7JW/+xnPfpa+sE0cvlp/Xo235R/I6IbJ7vmjhWOseOU6tSpkQoGS1BjBa4lobdYlYuA9R5YH2rktxBENf+e1A/kFCPA8=\n"
    "trusted comment: timestamp:1700000000\tfile:velto.tar.gz\n"
    "9AwM8qVvj76I9XNKwWgEEeAkVpNu0h2zKlnVH4LXOSrUPTgHgKWB97p/Y3KLZbDZn6GirG8SWenTj//9ZKIJBw==\n";
inline constexpr std::string_view kLegacySignatureFile =
    "untrusted comment: signature from minisign secret key\n"
    "RWQawpL7JW/+xs50Dl4gIBpZx8Ah+0/QgscMkrrzEPYk/dOsf+X4hbORNz1rzU1eIkfALimwRXV5Z15cVAIeSYiy9wkoRh7JQQs=\n"
    "trusted comment: timestamp:1700000000\tfile:velto.tar.gz\n"
    "Kmw/FXZl5E0mu6ttRrkN0VwR6KG/f3N6dQXzgMy9Lc4ptlJhR4tuHnNyMz/cXWlTYdEgqiA67ihKzg32c7ORAA==\n";

}  // namespace velto::fuzz
