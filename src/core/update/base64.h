// Base64 in the standard and the URL-safe alphabet, with a strict decoder: length a multiple
// of 4, only the alphabet's characters, one or two "=" only at the end, zero unused bits.
// Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvana::core {

enum class Base64Alphabet { Standard, UrlSafe };

std::string encode_base64(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard);
// Nullopt for any text that is not the canonical padded encoding of some bytes.
std::optional<std::string> decode_base64_strict(std::string_view text,
                                                Base64Alphabet alphabet = Base64Alphabet::Standard);

}  // namespace sorvana::core
