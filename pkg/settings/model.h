#pragma once
// The option record of tarvik-server and tarvik-updater: every key with its default. The field
// names and their order are those the configuration commands print and address.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::settings {

struct ServiceOptions {
  std::string Name = "tarvik-server";
  std::string DisplayName = "Tarvik ERP";
  std::string Description = "Tarvik ERP Server";
};

struct TLSOptions {
  bool Enabled = false;
  std::string CertFile = "/etc/ssl/certs/ssl-cert-snakeoil.pem";
  std::string KeyFile = "/etc/ssl/private/ssl-cert-snakeoil.key";
};

// A rotating log file (main, access and error logs).
struct LogFileOptions {
  bool Enabled = false;
  std::string Path;  // computed from the program name
  int64_t MaxSize = 5;      // megabytes before rotation
  int64_t MaxAge = 30;      // days that old files stay
  int64_t MaxBackups = 10;  // old files that stay
  bool LocalTime = true;
  bool Compress = true;
};

struct HTTPOptions {
  std::string Address = ":3001";
  bool ForwardedByClientIP = false;
  std::vector<std::string> TrustedProxies;
  TLSOptions TLS;
  LogFileOptions AccessLog;
  LogFileOptions ErrorLog;
  // Worker threads serving connections and request handlers; 0: one per CPU the process may run
  // on (its affinity mask).
  int64_t Threads = 0;
};

struct JWTOptions {
  std::string PrivateKey;  // DATA/jwt-priv.pem
  std::string PublicKey;   // DATA/jwt-pub.pem
  std::string AccessTokenTTL = "15m";
  std::string RefreshTokenTTL = "168h";
};

struct DatabaseTLS {
  bool Enabled = false;
  std::string RootCA;
  std::string CertFile;
  std::string KeyFile;
};

struct DatabasePaths {
  std::string TempDir;
  std::string UploadsDir;
};

// One entry of "databases".
struct Database {
  std::string Id;
  std::string Description;
  std::string Host;
  uint16_t Port = 0;
  std::string User;
  std::string Password;  // plain in memory, "encrypted:..." in the file
  std::string Base;
  std::string TimeZone;
  // The pool's limit; each notification listener of the database holds one connection more,
  // taken out of the pool for good.
  int32_t MaxConns = 0;
  std::string MaxConnIdleTime;  // a duration such as "5m"; empty: never
  DatabaseTLS TLS;
  bool Disabled = false;
  bool DisabledScheduler = false;
  bool DisabledListens = false;
  DatabasePaths Paths;

  // The PostgreSQL keyword/value connection text of the entry.
  std::string ConnectionString() const;
};

// Appends a value in the keyword/value connection format, quoted and escaped where it must be.
void AppendConnValue(std::string& out, std::string_view v);

struct PostmanOptions {
  int64_t Workers = 4;
};

struct MainLogOptions : LogFileOptions {
  std::string Level = "info";
};

struct PathsOptions {
  std::string GeoDB;        // DATA/GeoDB.sqlite
  std::string Report;       // DATA/report/Report
  std::string TempDir;      // DATA/temp
  std::string UploadsDir;   // DATA/uploads
  std::string OverridesDir; // WORK/overrides
};

struct TelegramOptions {
  bool Enabled = false;
  std::string Token;
  std::string ChatId;
  std::string ThreadId;
};

// One gateway target under "/apps/<name>/".
struct Microservice {
  std::string Name;
  std::string Description;
  std::string URL;
  std::string Secret;
  bool Enabled = false;
};

struct UpdaterS3Options {
  std::string Endpoint;
  std::string AccessKey = "Hd4KpV9sWq2mXt7LrB3c";
  std::string Secret = "Rt8vQm2LcX5nWz0pKb7YhJ4sDf9GaE1uTo6iNy3M";
  std::string Region = "us-east-1";
  std::string Bucket = "updates";
};

struct UpdaterLogOptions {
  std::string Level = "info";
};

// The login role the updater creates in its temporary cluster; no built-in password.
struct UpdaterProjectRoleOptions {
  std::string Password;
};

struct UpdaterOptions {
  UpdaterS3Options S3;
  UpdaterLogOptions Log;
  UpdaterProjectRoleOptions ProjectRole;
};

// The external routes under "/ext".
struct ExtOptions {
  // Addresses and CIDR ranges whose clients may post access-control events; none: every client.
  std::vector<std::string> AcsAllowedNetworks;
};

struct Options {
  bool IsDemo = false;
  bool MultiTenants = false;
  bool DisabledScheduler = false;
  bool DisabledListens = false;
  bool DisabledAppWebsocket = false;
  ServiceOptions Service;
  HTTPOptions HTTP;
  JWTOptions JWT;
  std::string Database;
  std::vector<settings::Database> Databases;
  PostmanOptions Postman;
  MainLogOptions Log;
  PathsOptions Paths;
  TelegramOptions Telegram;
  std::vector<settings::Microservice> Microservices;
  UpdaterOptions Updater;
  ExtOptions Ext;
};

}  // namespace tarvik::settings
