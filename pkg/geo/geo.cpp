/*
 * Answers address lookups from a SQLite file opened read-only and keeps the answers in a map in
 * memory. Lookup checks the address text, tries the map under cache_mu, and on a miss runs the
 * query under db_mu and stores the record. A background thread started by Open drops expired
 * entries; closing stops and joins it before the database handle goes. The two mutexes are not
 * held together, so a slow query does not block cache hits. ToJson turns a record into a JSON
 * object.
 */
#include "pkg/geo/geo.h"

#include <arpa/inet.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvik::geo {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The address as an IPv4 number, or why it cannot be looked up.
global::Expected<uint32_t> PublicIPv4(std::string_view text) {
  std::string s(text);
  in_addr v4{};
  in6_addr v6{};
  std::optional<uint32_t> ipv4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ipv4 = ntohl(v4.s_addr);
  } else if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    const uint8_t* b = v6.s6_addr;
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, kMapped, 12) == 0) {
      ipv4 = (uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) | (uint32_t(b[14]) << 8) | b[15];
    } else {
      static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      bool loopback = std::memcmp(b, kLoopback, 16) == 0;
      bool private_ = (b[0] & 0xfe) == 0xfc;
      bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
      bool link_local_multicast = b[0] == 0xff && (b[1] & 0x0f) == 0x02;
      if (loopback || private_ || link_local || link_local_multicast) return global::Error("ip is not a public address");
      return global::Error("ip is not an IPv4 address");
    }
  } else {
    return global::Error("wrong ip address format");
  }
  uint32_t a = *ipv4;
  auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  if (in(0x7f000000, 8) || in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16) || in(0xa9fe0000, 16) ||
      in(0xe0000000, 24)) {
    return global::Error("ip is not a public address");
  }
  return a;
}

// Takes the networks row with the greatest ip not above the address: with rows at 100 and 200,
// address 150 finds 100. The left joins give NULL columns where a related row is missing. Query
// reads the columns by number, so the select order must match its indexes.
constexpr const char* kLookupSql =
    "select k.iso as continent_code, k.name_en as continent_name_en, k.name_ru as continent_name_ru,"
    " s.iso as country_iso, s.name_en as country_name_en, s.name_ru as country_name_ru,"
    " r.iso as region_code, r.name_en as region_name_en, r.name_ru as region_name_ru,"
    " g.name_en as city_name_en, g.name_ru as city_name_ru, g.lat as city_lat, g.lon as city_lon,"
    " r.timezone as region_timezone"
    " from networks n"
    " left join countries s on s.id = n.country_id"
    " left join continents k on k.id = s.continent_id"
    " left join regions r on r.id = n.region_id"
    " left join cities g on g.id = n.city_id"
    " where n.ip <= :ip order by n.ip desc limit 1";

struct Statement {
  sqlite3_stmt* st = nullptr;
  ~Statement() { sqlite3_finalize(st); }
};

std::string Text(sqlite3_stmt* st, int col) {
  const unsigned char* t = sqlite3_column_text(st, col);
  return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
}

}  // namespace

struct GeoDB::Impl {
  ~Impl() { StopAndClose(); }

  sqlite3* db = nullptr;
  std::string version;
  Clock clock;
  std::chrono::milliseconds sweep;
  std::mutex db_mu;
  mutable std::mutex cache_mu;
  std::map<std::string, std::pair<GeoRecord, TimePoint>, std::less<>> cache;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::thread expiry;

  // Called with cache_mu held, also from the expiry thread, so an injected clock must not call
  // Lookup or CacheSize, which would lock it again.
  TimePoint Now() const { return clock ? clock() : std::chrono::steady_clock::now(); }

  void ExpiryLoop() {
    std::unique_lock lock(cache_mu);
    while (!stopping) {
      // The wait gives up cache_mu while it sleeps and ends early only for stopping. It measures
      // real time, whatever the injected clock says.
      stop_cv.wait_for(lock, sweep, [&] { return stopping; });
      TimePoint now = Now();
      std::erase_if(cache, [&](const auto& e) { return e.second.second <= now; });
    }
  }

  // Runs from Close, ~GeoDB and ~Impl; once stopping is set and db is null, a repeated call
  // returns Ok at the first check.
  global::Status StopAndClose() {
    {
      std::lock_guard lock(cache_mu);
      if (stopping && !db) return global::Status::Ok();
      // Set under cache_mu so that the expiry thread cannot miss the notification between testing
      // stopping and going to sleep.
      stopping = true;
    }
    stop_cv.notify_all();
    // cache_mu must be free here, since the thread needs it to wake and leave its loop.
    if (expiry.joinable()) expiry.join();
    std::lock_guard lock(db_mu);
    if (!db) return global::Status::Ok();
    int rc = sqlite3_close(db);
    db = nullptr;
    if (rc != SQLITE_OK) return global::Error(sqlite3_errstr(rc));
    return global::Status::Ok();
  }

  global::Expected<GeoRecord> Query(uint32_t ip) {
    std::lock_guard lock(db_mu);
    if (!db) return global::Error("sql: database is closed");
    Statement s;
    if (sqlite3_prepare_v2(db, kLookupSql, -1, &s.st, nullptr) != SQLITE_OK) return global::Error(sqlite3_errmsg(db));
    sqlite3_bind_int64(s.st, sqlite3_bind_parameter_index(s.st, ":ip"), static_cast<sqlite3_int64>(ip));
    int rc = sqlite3_step(s.st);
    if (rc == SQLITE_DONE) return global::Error("sql: no rows in result set");
    if (rc != SQLITE_ROW) return global::Error(sqlite3_errmsg(db));
    // The first six columns, continent and country, must have values; the later ones may be NULL
    // and become empty texts or 0.
    for (int col = 0; col < 6; ++col) {
      if (sqlite3_column_type(s.st, col) == SQLITE_NULL) {
        return global::Error("sql: Scan error on column index " + std::to_string(col) + ", name " +
                             Quote(sqlite3_column_name(s.st, col)) + ": converting NULL to string is unsupported");
      }
    }
    GeoRecord r;
    r.Continent = {Text(s.st, 0), {Text(s.st, 1), Text(s.st, 2)}};
    r.Country = {Text(s.st, 3), {Text(s.st, 4), Text(s.st, 5)}};
    r.Subdivisions.push_back({Text(s.st, 6), {Text(s.st, 7), Text(s.st, 8)}});
    r.City = {{Text(s.st, 9), Text(s.st, 10)}};
    r.Location.Latitude = static_cast<float>(sqlite3_column_double(s.st, 11));
    r.Location.Longitude = static_cast<float>(sqlite3_column_double(s.st, 12));
    r.Location.TimeZone = Text(s.st, 13);
    return r;
  }
};

GeoDB::GeoDB(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GeoDB::~GeoDB() { impl_->StopAndClose(); }

global::Expected<std::unique_ptr<GeoDB>> GeoDB::Open(const std::string& path, Clock clock, std::chrono::milliseconds sweep) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return global::Error("database " + Quote(path) + " doesn't exist");
    return global::Error("stat " + path + ": " + std::strerror(errno));
  }
  auto impl = std::make_unique<Impl>();
  impl->clock = std::move(clock);
  impl->sweep = sweep;
  impl->stopping = true;  // no expiry task yet
  int rc = sqlite3_open_v2(path.c_str(), &impl->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails; it holds the message and must
    // still be closed.
    std::string err = impl->db ? sqlite3_errmsg(impl->db) : sqlite3_errstr(rc);
    sqlite3_close(impl->db);
    impl->db = nullptr;
    return global::Error(err);
  }
  {
    // Declared after impl, so an early return finalizes the statement before the destructor closes
    // the database; sqlite3_close refuses while a statement is open.
    Statement s;
    if (sqlite3_prepare_v2(impl->db, "select version from schema_migrations limit 1", -1, &s.st, nullptr) != SQLITE_OK) {
      std::string err = sqlite3_errmsg(impl->db);
      return global::Error(err);  // the destructor closes the file
    }
    rc = sqlite3_step(s.st);
    if (rc == SQLITE_DONE) return global::Error("sql: no rows in result set");
    if (rc != SQLITE_ROW) return global::Error(sqlite3_errmsg(impl->db));
    impl->version = Text(s.st, 0);
  }
  impl->stopping = false;
  Impl* raw = impl.get();
  // Started last, when version is set. The raw pointer stays good because moving the unique_ptr
  // leaves Impl in place, and the thread is joined before Impl is destroyed.
  impl->expiry = std::thread([raw] { raw->ExpiryLoop(); });
  return std::unique_ptr<GeoDB>(new GeoDB(std::move(impl)));
}

global::Expected<GeoRecord> GeoDB::Lookup(std::string_view ip) {
  auto addr = PublicIPv4(ip);
  if (!addr) return addr.error();
  {
    std::lock_guard lock(impl_->cache_mu);
    auto it = impl_->cache.find(ip);
    TimePoint now = impl_->Now();
    if (it != impl_->cache.end() && it->second.second > now) {
      // Each hit restarts the lifetime: an entry stored at 10:00 and read at 14:00 lasts until
      // 19:00.
      it->second.second = now + kCacheLifetime;
      return it->second.first;
    }
  }
  // No lock spans the miss and the store, so two threads may query the same address and the later
  // store wins. A failed query leaves the cache as it was.
  auto rec = impl_->Query(*addr);
  if (!rec) return rec.error();
  std::lock_guard lock(impl_->cache_mu);
  impl_->cache[std::string(ip)] = {*rec, impl_->Now() + kCacheLifetime};
  return rec;
}

global::Status GeoDB::Close() { return impl_->StopAndClose(); }

const std::string& GeoDB::Version() const { return impl_->version; }

size_t GeoDB::CacheSize() const {
  std::lock_guard lock(impl_->cache_mu);
  return impl_->cache.size();
}

namespace {

// A 32-bit float as the double that prints its shortest form (55.7517, not 55.75170135498047).
double Widen(float f) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  return std::strtod(std::string(buf, res.ptr).c_str(), nullptr);
}

}  // namespace

boost::json::value ToJson(const GeoRecord& r) {
  auto names = [](const GeoNames& n) { return boost::json::object{{"en", n.En}, {"ru", n.Ru}}; };
  boost::json::array subs;
  for (const auto& s : r.Subdivisions) subs.push_back(boost::json::object{{"iso_code", s.ISOCode}, {"names", names(s.Names)}});
  boost::json::object loc;
  // Query does not set the radius, so records from Lookup leave this key out.
  if (r.Location.AccuracyRadius != 0) loc["accuracy_radius"] = r.Location.AccuracyRadius;
  loc["latitude"] = Widen(r.Location.Latitude);
  loc["longitude"] = Widen(r.Location.Longitude);
  loc["time_zone"] = r.Location.TimeZone;
  return boost::json::object{
      {"continent", boost::json::object{{"code", r.Continent.Code}, {"names", names(r.Continent.Names)}}},
      {"country", boost::json::object{{"iso_code", r.Country.ISOCode}, {"names", names(r.Country.Names)}}},
      {"subdivisions", std::move(subs)},
      {"city", boost::json::object{{"names", names(r.City.Names)}}},
      {"location", std::move(loc)},
  };
}

}  // namespace tarvik::geo
