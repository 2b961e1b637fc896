/*
 * Classifies a client by searching its header for known substrings; nothing is parsed as a
 * grammar. Parse fills one Agent in a fixed order: the operating system, then the device kind,
 * which reads the system found before it, then the browser unless the device is a bot. Order
 * carries meaning inside the steps too, because agents often name other products or systems for
 * compatibility. What no test recognises stays an empty string.
 */
#include "pkg/useragent/useragent.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tarvik::useragent {
namespace {

// Bounds the stored version, since the header may carry text of any length after a token.
constexpr size_t kMaxVersion = 32;

bool Has(std::string_view ua, std::string_view token) { return ua.find(token) != std::string_view::npos; }

// The casts matter: std::tolower is undefined for negative values, which a plain char can hold for
// bytes above 127.
bool HasNoCase(std::string_view ua, std::string_view token) {
  auto it = std::search(ua.begin(), ua.end(), token.begin(), token.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != ua.end();
}

// The version written after a product token ("Chrome/120.0.1" -> "120.0.1"); the separator is the
// token's last character ("/" or " ").
std::string VersionAfter(std::string_view ua, std::string_view token) {
  size_t at = ua.find(token);
  if (at == std::string_view::npos) return {};
  size_t start = at + token.size();
  // The version runs to the next space, semicolon or parenthesis, or to the end of the header; a
  // token that ends the header gives an empty version.
  size_t end = start;
  while (end < ua.size() && ua[end] != ' ' && ua[end] != ';' && ua[end] != ')' && ua[end] != '(') ++end;
  return std::string(ua.substr(start, std::min(end - start, kMaxVersion)));
}

// For example "Trident/7.0; rv:11.0)" matches the last rule, and its version is read after "rv:"
// as "11.0". If the version token is absent, the browser is still named but its version is empty.
struct BrowserRule {
  std::string_view name;
  std::string_view token;    // must be present; its version follows it
  std::string_view version;  // where the version is read when it is not after the token
};

// Browsers built on Chrome or Safari name themselves besides those, so they come first.
constexpr std::array kBrowsers{
    BrowserRule{"Yandex Browser", "YaBrowser/", ""},
    BrowserRule{"Opera Mini", "Opera Mini/", ""},
    BrowserRule{"Opera", "OPR/", ""},
    BrowserRule{"Opera", "OPiOS/", ""},
    BrowserRule{"Opera", "Opera/", "Version/"},
    BrowserRule{"Edge", "Edg/", ""},
    BrowserRule{"Edge", "EdgA/", ""},
    BrowserRule{"Edge", "EdgiOS/", ""},
    BrowserRule{"Edge", "Edge/", ""},
    BrowserRule{"Vivaldi", "Vivaldi/", ""},
    BrowserRule{"Samsung Browser", "SamsungBrowser/", ""},
    BrowserRule{"Amazon Silk", "Silk/", ""},
    BrowserRule{"Falkon", "Falkon/", ""},
    BrowserRule{"Nintendo Browser", "NintendoBrowser/", ""},
    BrowserRule{"Firefox", "FxiOS/", ""},
    BrowserRule{"Firefox", "Firefox/", ""},
    BrowserRule{"Chrome", "CriOS/", ""},
    BrowserRule{"Chrome", "Chrome/", ""},
    BrowserRule{"IE", "MSIE ", ""},
    BrowserRule{"IE", "Trident/", "rv:"},
};

void DetectBrowser(std::string_view ua, Agent& a) {
  for (const auto& rule : kBrowsers) {
    if (!Has(ua, rule.token)) continue;
    a.browser = rule.name;
    a.version = VersionAfter(ua, rule.version.empty() ? rule.token : rule.version);
    return;
  }
  // Reached only when no rule matched. WebKit alone is not enough to name a browser: without
  // "Version/" and a known platform both fields stay empty.
  if (Has(ua, "Safari/") || Has(ua, "AppleWebKit/")) {
    // Android's own WebKit browser says "Version/" and "Safari" like Safari itself.
    if (Has(ua, "Android") && Has(ua, "Version/")) {
      a.browser = "Android Browser";
      a.version = VersionAfter(ua, "Version/");
    } else if (Has(ua, "Version/") && (Has(ua, "Macintosh") || Has(ua, "iPhone") || Has(ua, "iPad") || Has(ua, "iPod"))) {
      a.browser = "Safari";
      a.version = VersionAfter(ua, "Version/");
    }
  }
}

// Order matters: iPhone agents also say "like Mac OS X", and Android agents usually say "Linux",
// so the narrower names are tested first.
void DetectOS(std::string_view ua, Agent& a) {
  if (Has(ua, "Windows")) a.os = "Windows";
  else if (Has(ua, "iPhone") || Has(ua, "iPad") || Has(ua, "iPod")) a.os = "iOS";
  else if (Has(ua, "Android")) a.os = "Android";
  else if (Has(ua, "CrOS")) a.os = "ChromeOS";
  else if (Has(ua, "Macintosh") || Has(ua, "Mac OS X")) a.os = "MacOS";
  else if (Has(ua, "OpenBSD")) a.os = "OpenBSD";
  else if (Has(ua, "Linux") || Has(ua, "X11")) a.os = "Linux";
}

// Matches parts of words in either case, so "Crawler" is caught by "crawl".
bool IsBot(std::string_view ua) {
  for (std::string_view t : {"bot", "crawl", "spider", "slurp", "facebookexternalhit", "mediapartners", "headless"}) {
    if (HasNoCase(ua, t)) return true;
  }
  return false;
}

// Tizen also runs on phones and watches, so it counts as a TV only together with "TV".
bool IsTV(std::string_view ua) {
  for (std::string_view t : {"SmartTV", "SMART-TV", "Smart-TV", "GoogleTV", "AppleTV", "HbbTV", "BRAVIA", "Web0S", "NetCast", "CrKey", "AFT"}) {
    if (Has(ua, t)) return true;
  }
  return Has(ua, "Tizen") && Has(ua, "TV");
}

// Tablets are tested before phones because iPad agents also contain "Mobile"; an Android agent
// without "Mobile" is taken for a tablet. The desktop case relies on a.os, so DetectOS must have
// run.
void DetectDevice(std::string_view ua, Agent& a) {
  if (IsBot(ua)) a.device = "Bot";
  else if (IsTV(ua)) a.device = "TV";
  else if (Has(ua, "iPad") || Has(ua, "Tablet") || Has(ua, "Kindle") || Has(ua, "Silk/") ||
           (Has(ua, "Android") && !Has(ua, "Mobile")))
    a.device = "Tablet";
  else if (Has(ua, "Mobile") || Has(ua, "iPhone") || Has(ua, "iPod") || Has(ua, "Opera Mini") || Has(ua, "Windows Phone"))
    a.device = "Mobile";
  else if (a.os == "Windows" || a.os == "MacOS" || a.os == "Linux" || a.os == "ChromeOS" || a.os == "OpenBSD")
    a.device = "Desktop";
}

}  // namespace

Agent Parse(std::string_view ua) {
  Agent a;
  if (ua.empty()) return a;
  DetectOS(ua, a);
  DetectDevice(ua, a);
  if (a.device != "Bot") DetectBrowser(ua, a);
  return a;
}

}  // namespace tarvik::useragent
