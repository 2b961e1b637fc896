/*
 * Tests country and city lookup by IPv4 address on small SQLite files. GeoFile writes such a file
 * and removes it on destruction, so it has to outlive the GeoDB opened on its path. The tests
 * follow a lookup through its stages: address checks, the search for the network row, the joined
 * result and the cache. The cache test drives time through an injected clock, and the last test
 * opens a file made by the project's own script.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "pkg/geo/geo.h"
#include "pkg/global/json.h"

namespace tarvik::geo {
namespace {

using namespace std::chrono_literals;

// A GeoIP file with two networks (1.0.0.0 and 1.0.1.0), one network whose country is missing
// and one without region or city.
class GeoFile {
public:
  // The process id in the name keeps parallel test runs apart. A leftover file is removed first,
  // since "create table" would fail on tables that already exist.
  explicit GeoFile(const std::string& name, bool with_version = true) {
    path = (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".sqlite")).string();
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string sql = R"(
      create table continents (id integer primary key, iso text, name_en text, name_ru text);
      create table countries (id integer primary key, continent_id integer, iso text, name_en text, name_ru text);
      create table regions (id integer primary key, iso text, name_en text, name_ru text, timezone text);
      create table cities (id integer primary key, name_en text, name_ru text, lat real, lon real);
      create table networks (ip integer, country_id integer, region_id integer, city_id integer);
      create table schema_migrations (version text);
      insert into continents values (1, 'EU', 'Europe', 'Европа'), (2, 'OC', 'Oceania', 'Океания');
      insert into countries values (1, 1, 'RU', 'Russia', 'Россия'), (2, 2, 'AU', 'Australia', 'Австралия');
      insert into regions values (1, 'RU-MOW', 'Moscow', 'Москва', 'Europe/Moscow');
      insert into cities values (1, 'Moscow', 'Москва', 55.7517, 37.6178);
      insert into networks values (16777216, 2, null, null), (16777472, 1, 1, 1), (16777728, 99, null, null),
                                  (134744064, 1, 1, 1);
    )";
    if (with_version) sql += "insert into schema_migrations values ('20240101');";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~GeoFile() { std::filesystem::remove(path); }
  // Empties the table through a second connection while a GeoDB may have the file open, so later
  // answers can come from the cache alone.
  void DropNetworks() const {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "delete from networks", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::string path;
};

TEST(GeoDB, OpensOnlyAFileThatRecordsItsVersion) {
  auto missing = GeoDB::Open("/nonexistent/GeoDB.sqlite");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "database \"/nonexistent/GeoDB.sqlite\" doesn't exist");

  // This file has all the tables, but schema_migrations is empty, and that alone makes Open fail.
  GeoFile empty("geo-noversion", false);
  auto no_version = GeoDB::Open(empty.path);
  ASSERT_FALSE(no_version);

  GeoFile file("geo-version");
  auto db = GeoDB::Open(file.path);
  ASSERT_TRUE(db) << db.error().Message();
  EXPECT_EQ((*db)->Version(), "20240101");
  EXPECT_TRUE((*db)->Close().ok());
}

TEST(GeoDB, RefusesAddressesThatAreNotPublicIPv4) {
  GeoFile file("geo-refuse");
  auto db = GeoDB::Open(file.path);
  ASSERT_TRUE(db);
  // "::1" and "fe80::1" get the message about public addresses, while the public "2a00:1450::1"
  // gets the one about IPv4. The public check therefore comes before the check of the address
  // family, and a mapped address is judged by the IPv4 address inside it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.1", "ip is not a public address"},   {"10.1.2.3", "ip is not a public address"},
      {"192.168.0.1", "ip is not a public address"}, {"169.254.1.1", "ip is not a public address"},
      {"172.16.5.4", "ip is not a public address"},  {"224.0.0.5", "ip is not a public address"},
      {"::1", "ip is not a public address"},         {"fe80::1", "ip is not a public address"},
      {"::ffff:10.0.0.1", "ip is not a public address"},
      {"2a00:1450::1", "ip is not an IPv4 address"}, {"abc", "wrong ip address format"},
      {"", "wrong ip address format"},               {"1.2.3", "wrong ip address format"},
  };
  for (const auto& [ip, message] : cases) {
    auto r = (*db)->Lookup(ip);
    ASSERT_FALSE(r) << ip;
    EXPECT_EQ(r.error().Message(), message) << ip;
  }
  EXPECT_EQ((*db)->CacheSize(), 0u);
}

TEST(GeoDB, ChoosesTheGreatestNetworkStartNotAboveTheAddress) {
  GeoFile file("geo-lookup");
  auto db = GeoDB::Open(file.path);
  ASSERT_TRUE(db);
  auto first = (*db)->Lookup("1.0.0.200");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Country.ISOCode, "AU");
  ASSERT_EQ(first->Subdivisions.size(), 1u);  // always one, empty without a region
  EXPECT_EQ(first->Subdivisions[0].ISOCode, "");
  EXPECT_EQ(first->City.Names.En, "");

  auto second = (*db)->Lookup("1.0.1.5");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Country.ISOCode, "RU");
  EXPECT_EQ(second->Subdivisions[0].Names.Ru, "Москва");
  EXPECT_EQ(second->Location.TimeZone, "Europe/Moscow");
  EXPECT_EQ(global::ToJson(ToJson(*second)).value(),
            R"({"continent":{"code":"EU","names":{"en":"Europe","ru":"Европа"}},)"
            R"("country":{"iso_code":"RU","names":{"en":"Russia","ru":"Россия"}},)"
            R"("subdivisions":[{"iso_code":"RU-MOW","names":{"en":"Moscow","ru":"Москва"}}],)"
            R"("city":{"names":{"en":"Moscow","ru":"Москва"}},)"
            R"("location":{"latitude":55.7517,"longitude":37.6178,"time_zone":"Europe/Moscow"}})");

  auto below = (*db)->Lookup("0.255.255.255");  // below every network start
  EXPECT_FALSE(below);
  auto orphan = (*db)->Lookup("1.0.2.1");  // its country is missing
  EXPECT_FALSE(orphan);

  auto mapped = (*db)->Lookup("::ffff:8.8.8.8");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->Country.ISOCode, "RU");
  EXPECT_EQ((*db)->CacheSize(), 3u);  // two hits above plus the mapped text; failures are not cached
  EXPECT_TRUE((*db)->Lookup("8.8.8.8"));
  EXPECT_EQ((*db)->CacheSize(), 4u);  // cached under its own text, apart from the mapped form
}

TEST(GeoDB, CacheAnswersUntilFiveHoursWithoutUse) {
  GeoFile file("geo-cache");
  // Atomic because the expiry task may read the clock while the test moves it. The clock and the
  // values it refers to are declared before db, so they are destroyed after it.
  std::atomic<int64_t> offset_s{0};
  auto start = std::chrono::steady_clock::now();
  auto clock = [&] { return start + std::chrono::seconds(offset_s.load()); };
  auto db = GeoDB::Open(file.path, clock, 20ms);
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->Lookup("1.0.1.5"));
  file.DropNetworks();

  offset_s = 4 * 3600;
  EXPECT_TRUE((*db)->Lookup("1.0.1.5"));  // from the cache, and renewed
  // Eight hours after the first lookup but four after the second. Without the renewal at hour 4
  // the entry would be past its five hours.
  offset_s = 8 * 3600;
  EXPECT_TRUE((*db)->Lookup("1.0.1.5"));  // 4 hours after the last use
  // One second more than five hours after the last use at hour 8.
  offset_s = 13 * 3600 + 1;
  std::this_thread::sleep_for(100ms);  // the expiry task sweeps
  // Checked before the next Lookup, so the entry must have been removed by the sweep and not by a
  // query.
  EXPECT_EQ((*db)->CacheSize(), 0u);
  EXPECT_FALSE((*db)->Lookup("1.0.1.5"));  // the file is asked again and has no rows now
}

TEST(GeoDB, TheLocalRunsFileFromTheSetUpScriptIsReadable) {
  // Used for its unique path and its clean-up. The file itself is deleted so that the script has
  // to create it.
  GeoFile placeholder("geo-script");
  std::filesystem::remove(placeholder.path);
  std::string cmd = "bash " TARVIK_SOURCE_DIR "/scripts/make-geodb.sh " + placeholder.path;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto db = GeoDB::Open(placeholder.path);
  ASSERT_TRUE(db) << db.error().Message();
  auto google = (*db)->Lookup("8.8.8.8");
  ASSERT_TRUE(google) << google.error().Message();
  EXPECT_EQ(google->Country.ISOCode, "US");
  auto moscow = (*db)->Lookup("77.88.55.60");
  ASSERT_TRUE(moscow);
  EXPECT_EQ(moscow->City.Names.Ru, "Москва");
}

}  // namespace
}  // namespace tarvik::geo
