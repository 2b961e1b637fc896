#include "gopkg/filestore/remote/miniostorage/config.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "gopkg/filestore/naming.h"

namespace tarvik::miniostorage {
namespace {

// Query values: a space becomes "+".
std::string QueryEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') {
      out += '+';
    } else {
      out += PercentEncode(std::string_view(&c, 1), "");
    }
  }
  return out;
}

constexpr std::string_view kUserInfoKeep = "$&+,;=";
constexpr std::string_view kPathKeep = "$&+,/:;=@";

}  // namespace

global::Expected<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) return false;
  }
  return global::Error("strconv.ParseBool: parsing \"" + std::string(text) + "\": invalid syntax");
}

global::Expected<Config> NewConfig(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return global::Error("parse connection URL: " + parsed.error().message());
  const boost::urls::url_view& u = *parsed;

  Config c;
  c.Endpoint = u.host();
  if (u.has_port()) c.Endpoint += ":" + std::string(u.port());
  if (u.has_userinfo()) {
    c.AccessKeyID = u.user();
    if (u.has_password()) c.SecretKey = u.password();
  }
  bool regionSeen = false;
  bool tokenSeen = false;
  bool secureSeen = false;
  for (auto param : u.params()) {
    const std::string value = param.has_value ? std::string(param.value) : std::string();
    if (param.key == "token" && !tokenSeen) {
      tokenSeen = true;
      c.Token = value;
    } else if (param.key == "secure" && !secureSeen) {
      secureSeen = true;
      auto secure = ParseBool(value);
      if (!secure) return secure.error();
      c.Secure = *secure;
    } else if (param.key == "region" && !regionSeen) {
      regionSeen = true;
      c.Region = value;
    }
  }
  if (!regionSeen) c.Region = std::string(kDefaultRegion);

  std::string path = u.path();
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  while (!path.empty() && path.back() == '/') path.pop_back();
  const auto slash = path.find('/');
  c.BucketName = path.substr(0, slash);
  if (slash != std::string::npos) c.Prefix = path.substr(slash + 1);
  return c;
}

std::string ConnString(std::string_view endpoint, std::string_view accessKey, std::string_view secretKey,
                       std::string_view token, std::string_view bucket, std::string_view prefix,
                       std::string_view region, bool secure) {
  std::string url = std::string(kScheme) + "://";
  url += PercentEncode(accessKey, kUserInfoKeep) + ":" + PercentEncode(secretKey, kUserInfoKeep) + "@";
  url += endpoint;
  std::string path = "/" + std::string(bucket);
  if (!prefix.empty()) path += "/" + std::string(prefix);
  url += PercentEncode(filestore::CleanPath(path), kPathKeep);
  std::string query;
  auto add = [&query](std::string_view key, std::string_view value) {
    query += query.empty() ? "?" : "&";
    query += std::string(key) + "=" + QueryEscape(value);
  };
  if (!region.empty()) add("region", region);
  if (secure) add("secure", "1");
  if (!token.empty()) add("token", token);
  return url + query;
}

}  // namespace tarvik::miniostorage
