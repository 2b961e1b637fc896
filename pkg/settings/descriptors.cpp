/*
 * Builds the tables that tie file keys and field names to members of the option structs, so that
 * generic code can reach them through untyped pointers. F makes one row from a member pointer and
 * deduces the row's kind from the member's type. A row for a nested record or a list of records
 * also points to the table of that record, which therefore has to be declared earlier, and the
 * tables run from the innermost records up to kOptions. They are filled during static
 * initialisation, so another file's static initialiser can't count on them.
 */
#include "pkg/settings/descriptors.h"

#include <type_traits>

#include "pkg/settings/model.h"

namespace tarvik::settings {
namespace {

// Types are matched exactly. One that is not listed, such as double, falls through to Record, so a
// new scalar type needs its own branch here as well as a Kind.
template <class T>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
  else if constexpr (std::is_same_v<T, int64_t>) return Kind::Int64;
  else if constexpr (std::is_same_v<T, int32_t>) return Kind::Int32;
  else if constexpr (std::is_same_v<T, uint16_t>) return Kind::Uint16;
  else if constexpr (std::is_same_v<T, std::string>) return Kind::Text;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return Kind::TextList;
  else return Kind::Record;
}

// The general case has no Item, so Item may be named only where value is known to be true, as in
// the constexpr branch of F.
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type { using Item = T; };

// Gives the last flag of a row a readable name; F stores it as FieldDesc::omitEmpty.
enum Omit : bool { Keep = false, OmitEmpty = true };

// Field of record R: the member pointer M may belong to a base of R.
template <class R, class M>
FieldDesc F(std::string_view key, std::string_view name, M member, Omit omit, const RecordDesc* rec = nullptr) {
  using T = std::remove_reference_t<decltype(std::declval<R&>().*member)>;
  // Text is a placeholder that both branches below overwrite. The accessor casts to R before it
  // applies the member pointer, so callers must pass the address of a whole R, even when the
  // member comes from a base; the address of the base part need not be the same.
  FieldDesc d{key, name, Kind::Text, bool(omit), [member](void* r) -> void* { return &(static_cast<R*>(r)->*member); },
              rec, {}};
  // A list of strings is left out because it is handled as one value of kind TextList. The list
  // functions stay empty for it, as for the other kinds, and calling an empty std::function
  // throws.
  if constexpr (IsVector<T>::value && !std::is_same_v<T, std::vector<std::string>>) {
    using Item = typename IsVector<T>::Item;
    d.kind = Kind::RecordList;
    d.list.size = [](void* l) { return static_cast<T*>(l)->size(); };
    // The index is not checked. The address returned points into the vector, so it holds only
    // until a resize or an erase moves the entries.
    d.list.at = [](void* l, size_t i) -> void* { return static_cast<Item*>(&(*static_cast<T*>(l))[i]); };
    d.list.resize = [](void* l, size_t n) { static_cast<T*>(l)->resize(n); };
    // Later entries move down by one: after entry 1 of three is erased, index 1 is the former
    // entry 2.
    d.list.erase = [](void* l, size_t i) { static_cast<T*>(l)->erase(static_cast<T*>(l)->begin() + i); };
  } else {
    d.kind = KindOf<T>();
  }
  return d;
}

// One template serves both log records because the accessors made by F cast to the concrete R. A
// table built for one record type must not be used on the other.
template <class R>
RecordDesc LogFileDesc(bool withLevel) {
  RecordDesc d;
  d.fields.push_back(F<R>("enabled", "Enabled", &R::Enabled, OmitEmpty));
  // The constexpr test keeps &R::Level from being compiled for a record type without that member;
  // withLevel then decides at run time whether the row is added.
  if constexpr (std::is_same_v<R, MainLogOptions>) {
    if (withLevel) d.fields.push_back(F<R>("level", "Level", &R::Level, OmitEmpty));
  }
  d.fields.push_back(F<R>("path", "Path", &R::Path, OmitEmpty));
  d.fields.push_back(F<R>("maxSize", "MaxSize", &R::MaxSize, OmitEmpty));
  d.fields.push_back(F<R>("maxAge", "MaxAge", &R::MaxAge, OmitEmpty));
  d.fields.push_back(F<R>("maxBackups", "MaxBackups", &R::MaxBackups, OmitEmpty));
  d.fields.push_back(F<R>("localTime", "LocalTime", &R::LocalTime, OmitEmpty));
  d.fields.push_back(F<R>("compress", "Compress", &R::Compress, OmitEmpty));
  return d;
}

using S = ServiceOptions;
const RecordDesc kService{{
    F<S>("name", "Name", &S::Name, OmitEmpty),
    F<S>("displayName", "DisplayName", &S::DisplayName, OmitEmpty),
    F<S>("description", "Description", &S::Description, OmitEmpty),
}};

using T = TLSOptions;
// Describes the server side of TLS; database connections have a table of their own, with a root
// certificate besides the certificate and key.
const RecordDesc kTLS{{
    F<T>("enabled", "Enabled", &T::Enabled, OmitEmpty),
    F<T>("certFile", "CertFile", &T::CertFile, OmitEmpty),
    F<T>("keyFile", "KeyFile", &T::KeyFile, OmitEmpty),
}};

// Shared by the access and error logs of kHTTP. That works because a table holds no object: the
// owner is passed in at each access.
const RecordDesc kLogFile = LogFileDesc<LogFileOptions>(false);
const RecordDesc kMainLog = LogFileDesc<MainLogOptions>(true);

using H = HTTPOptions;
const RecordDesc kHTTP{{
    F<H>("address", "Address", &H::Address, OmitEmpty),
    F<H>("forwardedByClientIP", "ForwardedByClientIP", &H::ForwardedByClientIP, OmitEmpty),
    F<H>("trustedProxies", "TrustedProxies", &H::TrustedProxies, OmitEmpty),
    F<H>("tls", "TLS", &H::TLS, OmitEmpty, &kTLS),
    F<H>("accessLog", "AccessLog", &H::AccessLog, OmitEmpty, &kLogFile),
    F<H>("errorLog", "ErrorLog", &H::ErrorLog, OmitEmpty, &kLogFile),
    F<H>("threads", "Threads", &H::Threads, OmitEmpty),
}};

using J = JWTOptions;
// Key and field name differ by more than case here: "atTTL" in a file is AccessTokenTTL as a field
// name, and "rtTTL" is RefreshTokenTTL. Renaming a key would stop existing files from matching.
const RecordDesc kJWT{{
    F<J>("privateKey", "PrivateKey", &J::PrivateKey, OmitEmpty),
    F<J>("publicKey", "PublicKey", &J::PublicKey, OmitEmpty),
    F<J>("atTTL", "AccessTokenTTL", &J::AccessTokenTTL, OmitEmpty),
    F<J>("rtTTL", "RefreshTokenTTL", &J::RefreshTokenTTL, OmitEmpty),
}};

using DT = DatabaseTLS;
const RecordDesc kDatabaseTLS{{
    F<DT>("enabled", "Enabled", &DT::Enabled, OmitEmpty),
    F<DT>("rootCA", "RootCA", &DT::RootCA, OmitEmpty),
    F<DT>("certFile", "CertFile", &DT::CertFile, OmitEmpty),
    F<DT>("keyFile", "KeyFile", &DT::KeyFile, OmitEmpty),
}};

using DP = DatabasePaths;
// An empty directory here means the global one from kPaths, as EnsureUploadsDir and EnsureTempDir
// apply it.
const RecordDesc kDatabasePaths{{
    F<DP>("tempDir", "TempDir", &DP::TempDir, OmitEmpty),
    F<DP>("uploadsDir", "UploadsDir", &DP::UploadsDir, OmitEmpty),
}};

using D = Database;
// Describes one entry of "databases". The id and the main connection settings carry Keep, so they
// are not marked for omission when empty. During Load and Save the password passes through this
// table in its stored form: Save encrypts it in a copy first, and ReadFile decrypts it after the
// record has been read.
const RecordDesc kDatabase{{
    F<D>("id", "Id", &D::Id, Keep),
    F<D>("description", "Description", &D::Description, OmitEmpty),
    F<D>("host", "Host", &D::Host, Keep),
    F<D>("port", "Port", &D::Port, Keep),
    F<D>("user", "User", &D::User, Keep),
    F<D>("password", "Password", &D::Password, Keep),
    F<D>("base", "Base", &D::Base, Keep),
    F<D>("timeZone", "TimeZone", &D::TimeZone, Keep),
    F<D>("maxConns", "MaxConns", &D::MaxConns, Keep),
    F<D>("maxConnIdleTime", "MaxConnIdleTime", &D::MaxConnIdleTime, OmitEmpty),
    F<D>("tls", "TLS", &D::TLS, OmitEmpty, &kDatabaseTLS),
    F<D>("disabled", "Disabled", &D::Disabled, OmitEmpty),
    F<D>("disabledScheduler", "DisabledScheduler", &D::DisabledScheduler, OmitEmpty),
    F<D>("disabledListens", "DisabledListens", &D::DisabledListens, OmitEmpty),
    F<D>("paths", "Paths", &D::Paths, OmitEmpty, &kDatabasePaths),
}};

using P = PostmanOptions;
// The outer braces open the RecordDesc and the inner ones its list of rows, so both pairs are
// needed even for a single row.
const RecordDesc kPostman{{F<P>("workers", "Workers", &P::Workers, OmitEmpty)}};

using PO = PathsOptions;
const RecordDesc kPaths{{
    F<PO>("geoDB", "GeoDB", &PO::GeoDB, OmitEmpty),
    F<PO>("report", "Report", &PO::Report, OmitEmpty),
    F<PO>("tempDir", "TempDir", &PO::TempDir, OmitEmpty),
    F<PO>("uploadsDir", "UploadsDir", &PO::UploadsDir, OmitEmpty),
    F<PO>("overridesDir", "OverridesDir", &PO::OverridesDir, OmitEmpty),
}};

using TG = TelegramOptions;
const RecordDesc kTelegram{{
    F<TG>("enabled", "Enabled", &TG::Enabled, OmitEmpty),
    F<TG>("token", "Token", &TG::Token, OmitEmpty),
    F<TG>("chatId", "ChatId", &TG::ChatId, OmitEmpty),
    F<TG>("threadId", "ThreadId", &TG::ThreadId, OmitEmpty),
}};

using MS = Microservice;
// Name and URL are kept even when empty, while the remaining fields may be left out.
const RecordDesc kMicroservice{{
    F<MS>("name", "Name", &MS::Name, Keep),
    F<MS>("description", "Description", &MS::Description, OmitEmpty),
    F<MS>("url", "URL", &MS::URL, Keep),
    F<MS>("secret", "Secret", &MS::Secret, OmitEmpty),
    F<MS>("enabled", "Enabled", &MS::Enabled, OmitEmpty),
}};

using U3 = UpdaterS3Options;
const RecordDesc kUpdaterS3{{
    F<U3>("endpoint", "Endpoint", &U3::Endpoint, OmitEmpty),
    F<U3>("accessKey", "AccessKey", &U3::AccessKey, OmitEmpty),
    F<U3>("secret", "Secret", &U3::Secret, OmitEmpty),
    F<U3>("region", "Region", &U3::Region, OmitEmpty),
    F<U3>("bucket", "Bucket", &U3::Bucket, OmitEmpty),
}};

using UL = UpdaterLogOptions;
const RecordDesc kUpdaterLog{{F<UL>("level", "Level", &UL::Level, OmitEmpty)}};

using UR = UpdaterProjectRoleOptions;
const RecordDesc kUpdaterProjectRole{{F<UR>("password", "Password", &UR::Password, OmitEmpty)}};

using UO = UpdaterOptions;
// Nesting gives the dotted paths: "updater.s3.bucket" goes from kOptions to this table, then to
// kUpdaterS3 and its bucket row.
const RecordDesc kUpdater{{
    F<UO>("s3", "S3", &UO::S3, OmitEmpty, &kUpdaterS3),
    F<UO>("log", "Log", &UO::Log, OmitEmpty, &kUpdaterLog),
    F<UO>("projectRole", "ProjectRole", &UO::ProjectRole, OmitEmpty, &kUpdaterProjectRole),
}};

using X = ExtOptions;
const RecordDesc kExt{{F<X>("acsAllowedNetworks", "AcsAllowedNetworks", &X::AcsAllowedNetworks, OmitEmpty)}};

using O = Options;
// The root table. A member of Options without a row here is passed over by the code that walks the
// tables, so a new option needs both. For a list such as "databases" the record pointer describes
// one entry, not the list.
const RecordDesc kOptions{{
    F<O>("isDemo", "IsDemo", &O::IsDemo, OmitEmpty),
    F<O>("multiTenants", "MultiTenants", &O::MultiTenants, OmitEmpty),
    F<O>("disabledScheduler", "DisabledScheduler", &O::DisabledScheduler, OmitEmpty),
    F<O>("disabledListens", "DisabledListens", &O::DisabledListens, OmitEmpty),
    F<O>("disabledAppWebsocket", "DisabledAppWebsocket", &O::DisabledAppWebsocket, OmitEmpty),
    F<O>("service", "Service", &O::Service, OmitEmpty, &kService),
    F<O>("http", "HTTP", &O::HTTP, OmitEmpty, &kHTTP),
    F<O>("jwt", "JWT", &O::JWT, OmitEmpty, &kJWT),
    F<O>("database", "Database", &O::Database, OmitEmpty),
    F<O>("databases", "Databases", &O::Databases, OmitEmpty, &kDatabase),
    F<O>("postman", "Postman", &O::Postman, OmitEmpty, &kPostman),
    F<O>("log", "Log", &O::Log, OmitEmpty, &kMainLog),
    F<O>("paths", "Paths", &O::Paths, OmitEmpty, &kPaths),
    F<O>("telegram", "Telegram", &O::Telegram, OmitEmpty, &kTelegram),
    F<O>("microservices", "Microservices", &O::Microservices, OmitEmpty, &kMicroservice),
    F<O>("updater", "Updater", &O::Updater, OmitEmpty, &kUpdater),
    F<O>("ext", "Ext", &O::Ext, OmitEmpty, &kExt),
}};

}  // namespace

// The tables live as long as the process, so the descriptor pointers and names that a FieldRef
// takes from them stay valid; its value pointer depends on the owner instead.
const RecordDesc& OptionsDesc() { return kOptions; }
// The same table the "databases" row points to, for work on a single Database without an Options
// around it.
const RecordDesc& DatabaseDesc() { return kDatabase; }

}  // namespace tarvik::settings
