/*
 * Issues and checks RS256 web tokens that carry a caller's data in the "dat" claim. CreateToken
 * joins the encoded header and claims with a dot, signs that text with the private key and appends
 * the signature. VerifiedData takes the same text from the token as received, checks it with the
 * public key, and only then decodes the claims and compares their times with the clock. Both
 * directions use the same clock_ and the same rounding to whole seconds, so their time limits
 * agree.
 */
#include "pkg/tukan/tukan.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

#include "pkg/global/json.h"
#include "pkg/tukan/base64url.h"

namespace tarvik::tukan {
namespace {

using global::Error;
using global::Expected;

// Every token gets this fixed text as its header; VerifiedData compares only "alg" and does not
// look at "typ".
constexpr std::string_view kHeader = R"({"alg":"RS256","typ":"JWT"})";

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

MdCtx NewMdCtx() { return MdCtx(EVP_MD_CTX_new(), &EVP_MD_CTX_free); }

Expected<std::string> SignRs256(EVP_PKEY* key, std::string_view input) {
  MdCtx ctx = NewMdCtx();
  size_t len = 0;
  // The call with a null buffer only asks for the largest signature size, so that the string can
  // be allocated before the real signing.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) != 1) {
    // Clearing the thread's OpenSSL error queue keeps this failure from showing up in a later,
    // unrelated call.
    ERR_clear_error();
    return Error("sign token: cannot start RS256 signing");
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    ERR_clear_error();
    return Error("sign token: RS256 signing failed");
  }
  // The second call sets len to the bytes really written, which may be fewer than the size first
  // reported.
  sig.resize(len);
  return sig;
}

bool VerifyRs256(EVP_PKEY* key, std::string_view input, std::string_view sig) {
  MdCtx ctx = NewMdCtx();
  // Only a result of 1 means a match; OpenSSL reports a wrong signature as 0 and other failures
  // also with negative values, so testing for non-zero would accept those.
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  ERR_clear_error();
  return ok;
}

int64_t WholeSeconds(std::chrono::system_clock::time_point t) {
  // Floor rounds towards the past on both sides of the epoch: 100.7 s gives 100 and -0.5 s gives
  // -1.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A numeric date claim in whole seconds (fractions cut off); nullopt when the claim is not a
// number. Values beyond the range of int64 are held at its ends.
std::optional<int64_t> NumericDate(const boost::json::value& v) {
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  switch (v.kind()) {
    case boost::json::kind::int64: return v.get_int64();
    case boost::json::kind::uint64:
      return v.get_uint64() > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(v.get_uint64());
    case boost::json::kind::double_: {
      double d = std::trunc(v.get_double());
      // The limit lies a little below 2^63, about 9.223e18, because casting a double outside the
      // int64 range is undefined.
      if (d >= 9.2e18) return kMax;
      if (d <= -9.2e18) return kMin;
      return static_cast<int64_t>(d);
    }
    default: return std::nullopt;
  }
}

// The reason is passed twice: inside the full message and alone as the cause.
Error ParseError(const std::string& reason) { return Error("parse token: " + reason, Error(reason)); }

Expected<boost::json::object> DecodeSegment(std::string_view segment, const char* what) {
  auto bytes = Base64UrlDecode(segment);
  if (!bytes) return ParseError(std::string("token is malformed: ") + what + " is not base64url");
  auto v = global::ParseJson(*bytes);
  if (!v || !v->is_object()) {
    return ParseError(std::string("token is malformed: ") + what + " is not a JSON object");
  }
  // The move takes the object out of the local result without copying the tree.
  return std::move(v->get_object());
}

Expected<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path.string() + ": " + std::strerror(errno));
  std::ostringstream text;
  // For an empty file this sets the fail state of text, not of in, so the function returns an
  // empty string and the PEM reader reports the problem.
  text << in.rdbuf();
  if (in.bad()) return Error("read " + path.string() + ": " + std::strerror(errno));
  return text.str();
}

}  // namespace

Expected<std::string> Tukan::CreateToken(const boost::json::value& data,
                                         std::chrono::system_clock::duration lifetime) const {
  const auto now = clock_();
  boost::json::object claims;
  claims["dat"] = data;
  // The sum is rounded, not the lifetime: at 100.7 s with a lifetime of 10 s, exp is 110 and nbf
  // is 100. A lifetime of 0.2 s would give exp 100, a token expired from the start.
  claims["exp"] = WholeSeconds(now + lifetime);
  claims["nbf"] = WholeSeconds(now);
  claims["iat"] = WholeSeconds(now);
  auto payload = global::ToJson(claims);
  if (!payload) return Error("create token: " + payload.error().Message(), payload.error());

  std::string token = Base64UrlEncode(kHeader);
  token += '.';
  token += Base64UrlEncode(*payload);
  // At this point token holds exactly header, dot and claims, which is the text to be signed; the
  // second dot must not be added earlier.
  auto sig = SignRs256(private_key_.get(), token);
  if (!sig) return sig.error();
  token += '.';
  token += Base64UrlEncode(*sig);
  return token;
}

Expected<boost::json::object> Tukan::VerifiedData(std::string_view token) const {
  const size_t first = token.find('.');
  // For "a.b.c" first is 1 and second is 3, so the signed part is "a.b" and the claims are "b".
  // Without a first dot, second is npos too and the next test refuses the token.
  const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return ParseError("token is malformed: it must have three segments");
  }
  // The signature covers the encoded text, so it is checked on the characters received and not on
  // a re-encoded header and claims, whose key order or spacing could differ.
  const std::string_view signed_part = token.substr(0, second);

  auto header = DecodeSegment(token.substr(0, first), "header");
  if (!header) return header.error();
  const auto* alg = header->if_contains("alg");
  // The algorithm is fixed here and never chosen by the token, so "none" or an HMAC name ends the
  // check before a key is used.
  if (!alg || !alg->is_string() || alg->get_string() != "RS256") {
    return ParseError("token is unverifiable: signing method is not RS256");
  }
  auto sig = Base64UrlDecode(token.substr(second + 1));
  // Bad base64url and a wrong signature give the same message.
  if (!sig || !VerifyRs256(public_key_.get(), signed_part, *sig)) {
    return ParseError("token signature is invalid");
  }

  auto claims = DecodeSegment(token.substr(first + 1, second - first - 1), "claims");
  if (!claims) return claims.error();
  const int64_t now = WholeSeconds(clock_());
  // With whole-second claims, "now before exp" and "now not before nbf" hold exactly when they
  // hold for the current second.
  const auto* exp = claims->if_contains("exp");
  // exp is required, and null counts as missing; nbf below may be absent or null.
  if (!exp || exp->is_null()) return ParseError("token has invalid claims: exp is missing");
  auto exp_at = NumericDate(*exp);
  if (!exp_at) return ParseError("token has invalid claims: exp is not a number");
  // The token is already expired in the second exp names: with exp 110 it passes at 109 and fails
  // at 110. For nbf the named second itself is valid.
  if (now >= *exp_at) return ParseError("token has invalid claims: token is expired");
  if (const auto* nbf = claims->if_contains("nbf"); nbf && !nbf->is_null()) {
    auto nbf_at = NumericDate(*nbf);
    if (!nbf_at) return ParseError("token has invalid claims: nbf is not a number");
    if (now < *nbf_at) return ParseError("token has invalid claims: token is not valid yet");
  }

  auto* dat = claims->if_contains("dat");
  // CreateToken takes any JSON value as data, but only an object can be read back; a token made
  // from a string or an array fails here despite its valid signature. This error has no "parse
  // token" prefix, as the token itself has passed.
  if (!dat || !dat->is_object()) return Error("could not decode data from token");
  return std::move(dat->get_object());
}

Expected<Tukan> NewTukan(std::string_view private_key_pem, std::string_view public_key_pem, Clock clock) {
  auto priv = ReadRsaPrivateKey(private_key_pem);
  if (!priv) return Error("parse private key: " + priv.error().Message(), priv.error());
  auto pub = ReadRsaPublicKey(public_key_pem);
  if (!pub) return Error("parse public key: " + pub.error().Message(), pub.error());
  // An empty clock means system time; passing another one lets the caller decide what counts as
  // now for both issuing and checking.
  if (!clock) clock = [] { return std::chrono::system_clock::now(); };
  return Tukan(std::move(*priv), std::move(*pub), std::move(clock));
}

Expected<Tukan> LoadTukan(const std::filesystem::path& private_key_file,
                          const std::filesystem::path& public_key_file, Clock clock) {
  // The files are read only here; the Tukan is built from their text, so a key file changed later
  // has no effect on it.
  auto priv = ReadFile(private_key_file);
  if (!priv) return priv.error();
  auto pub = ReadFile(public_key_file);
  if (!pub) return pub.error();
  return NewTukan(*priv, *pub, std::move(clock));
}

}  // namespace tarvik::tukan
