#pragma once
// The token service: signs and checks the server's RS256 JSON web tokens, whose payload record
// travels under "dat" beside the time claims "exp", "nbf" and "iat".

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/global/error.h"
#include "pkg/tukan/rsa_keys.h"

namespace tarvik::tukan {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Reads a decoded "dat" object into a record; keys the record lacks are ignored, fields the
// object lacks stay empty, a field of the wrong JSON type fails. Records provide
// `global::Status DecodeRecord(const boost::json::object&, Record&)` beside their type.
template <class Record>
global::Status Decode(const boost::json::object& data, Record& record) {
  if (auto s = DecodeRecord(data, record); !s) {
    return global::Error("could not decode data from token", s.error());
  }
  return {};
}

class Tukan {
public:
  // The compact token: base64url(header) "." base64url(claims) "." base64url(signature).
  // "exp" is now plus lifetime, "nbf" and "iat" are now, all in whole seconds.
  global::Expected<std::string> CreateToken(const boost::json::value& data,
                                            std::chrono::system_clock::duration lifetime) const;

  // Checks the signature (RS256 only), "exp" (required, now must be before it) and "nbf" (now
  // must not be before it), then decodes "dat" into record through its DecodeRecord overload.
  template <class Record>
  global::Status ParseToken(std::string_view token, Record& record) const {
    auto data = VerifiedData(token);
    if (!data) return data.error();
    return Decode(*data, record);
  }

  // "dat" of a valid token; errors read "parse token: <reason>" or
  // "could not decode data from token" when "dat" is not a JSON object.
  global::Expected<boost::json::object> VerifiedData(std::string_view token) const;

private:
  friend global::Expected<Tukan> NewTukan(std::string_view, std::string_view, Clock);
  Tukan(Pkey private_key, Pkey public_key, Clock clock)
      : private_key_(std::move(private_key)), public_key_(std::move(public_key)), clock_(std::move(clock)) {}

  Pkey private_key_;
  Pkey public_key_;
  Clock clock_;
};

// Errors: "parse private key: <reason>", "parse public key: <reason>". Without a clock the
// system clock is used.
global::Expected<Tukan> NewTukan(std::string_view private_key_pem, std::string_view public_key_pem,
                                 Clock clock = {});

// Reads both PEM files first; a file that cannot be read gives "open <path>: <reason>".
global::Expected<Tukan> LoadTukan(const std::filesystem::path& private_key_file,
                                  const std::filesystem::path& public_key_file, Clock clock = {});

}  // namespace tarvik::tukan
