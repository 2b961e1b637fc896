/*
 * Runs real User-Agent strings through Parse and compares the browser, its version, the operating
 * system and the device class. The strings name several browsers and systems at once, so the table
 * mainly pins which name wins. A second test pins the length limit on the version.
 */
#include "pkg/useragent/useragent.h"

#include <gtest/gtest.h>

namespace tarvik::useragent {
namespace {

// An empty expected field means that Parse must leave it empty, not that the field goes unchecked.
struct Case {
  const char* ua;
  const char* browser;
  const char* version;
  const char* os;
  const char* device;
};

TEST(Parse, RealAgents) {
  // The more specific name has to win: Edg/, OPR/, YaBrowser/ and SamsungBrowser/ strings also
  // contain Chrome/ and Safari/, Android strings contain Linux, and iPhone strings contain "like
  // Mac OS X". Safari's version comes from Version/, so 17.2 and not 604.1, and IE 11 gives its
  // version after rv:. Bots get a device and nothing else; an unknown client such as curl gets
  // four empty fields.
  const Case cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.130 Safari/537.36",
       "Chrome", "120.0.6099.130", "Windows", "Desktop"},
      {"Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox", "121.0", "Linux", "Desktop"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 Mobile/15E148 Safari/604.1",
       "Safari", "17.2", "iOS", "Mobile"},
      {"Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 Mobile/15E148 Safari/604.1",
       "Safari", "16.6", "iOS", "Tablet"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15",
       "Safari", "17.1", "MacOS", "Desktop"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91",
       "Edge", "120.0.2210.91", "Windows", "Desktop"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/118.0.0.0 YaBrowser/23.11.0.0 Safari/537.36",
       "Yandex Browser", "23.11.0.0", "Windows", "Desktop"},
      {"Mozilla/5.0 (Linux; Android 13; SM-S908B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/23.0 Chrome/115.0.0.0 Mobile Safari/537.36",
       "Samsung Browser", "23.0", "Android", "Mobile"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 OPR/106.0.0.0",
       "Opera", "106.0.0.0", "Windows", "Desktop"},
      {"Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko", "IE", "11.0", "Windows", "Desktop"},
      {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
       "Chrome", "120.0.0.0", "ChromeOS", "Desktop"},
      {"Mozilla/5.0 (Linux; U; Android 4.0.3; ko-kr; LG-L160L Build/IML74K) AppleWebKit/534.30 (KHTML, like Gecko) Version/4.0 Mobile Safari/534.30",
       "Android Browser", "4.0", "Android", "Mobile"},
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "", "", "", "Bot"},
      {"Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)", "", "", "", "Bot"},
      {"curl/8.1.2", "", "", "", ""},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    Agent a = Parse(c.ua);
    EXPECT_EQ(a.browser, c.browser) << c.ua;
    EXPECT_EQ(a.version, c.version) << c.ua;
    EXPECT_EQ(a.os, c.os) << c.ua;
    EXPECT_EQ(a.device, c.device) << c.ua;
  }
}

TEST(Parse, VersionCutAt32Characters) {
  // Fifty digits go in and the first 32 are kept; the version is shortened, not dropped.
  std::string ua = "Mozilla/5.0 (Windows NT 10.0) Chrome/" + std::string(50, '9') + " Safari/537.36";
  EXPECT_EQ(Parse(ua).version, std::string(32, '9'));
}

}  // namespace
}  // namespace tarvik::useragent
