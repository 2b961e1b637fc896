/*
 * Checks how Config finds, reads, changes and saves its file. Most tests write a small file into a
 * scratch directory, load it by explicit path and then read options back, either through dotted
 * paths or straight from Opts(). Saved values are read by a second Config, so that the file and
 * not memory is tested. Other tests cover the order in which files are searched, sealed passwords,
 * masked printing, tenant lookup, the creation of directories and the connection text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "pkg/global/cipher.h"
#include "pkg/settings/config.h"
#include "tests/pkg/settings/temp_dir.h"

namespace tarvik::settings {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tarvik::testing::ReadText;
using tarvik::testing::TempDir;
using tarvik::testing::WriteText;

class ConfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::unsetenv("TARVIK_CONFIG_PASSPHRASE");
    // Load does not create this directory itself: the test that removes it sees Load(true) fail.
    // Tests that rely on the search need it in place.
    std::filesystem::create_directories(dir_ / "configs");
  }
  // An empty path makes Load search for the file; a given path names it directly.
  Config Make(const std::string& path = "") { return Config("tarvik-server", dir_.Path(), dir_ / "data", path); }
  // Turns a failed lookup into "error: ..." text, so that one table can hold expected values and
  // expected errors side by side.
  std::string Text(Config& c, const std::string& path) {
    auto v = c.GetOptionText(path);
    return v ? *v : "error: " + v.error().Message();
  }
  TempDir dir_;
};

TEST_F(ConfigTest, FirstStartWritesTheDefaultsAsYaml) {
  Config c = Make();
  ASSERT_TRUE(c.Load(true));
  const std::string path = dir_ / "configs/tarvik-server.yaml";
  EXPECT_EQ(c.ConfigPath(), path);
  EXPECT_EQ(c.Format(), "yaml");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file can hold passwords and tokens, so nobody but its owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ReadText(path);
  for (const char* key : {"service:", "http:", "jwt:", "atTTL: \"15m\"", "rtTTL: \"168h\"", "postman:", "log:",
                          "paths:", "updater:"})
    EXPECT_THAT(text, HasSubstr(key));
  // Empty lists, a flag that is off and a group with nothing set are left out of the first file.
  for (const char* key : {"databases", "telegram", "isDemo", "microservices"}) EXPECT_THAT(text, Not(HasSubstr(key)));
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(Text(c, "paths.tempDir"), dir_ / "data/temp");
  EXPECT_EQ(Text(c, "log.path"), "/var/log/tarvik/tarvik-server.log");
}

TEST_F(ConfigTest, WithoutFileAndWithoutCreationNothingIsWritten) {
  Config c = Make();
  auto st = c.Load(false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "не найден файл конфигурации");

  std::filesystem::remove(dir_ / "configs");
  Config d = Make();
  // An added search directory is a place to look, not a place to create the file. It exists here,
  // yet Load(true) fails and leaves it empty.
  d.AddSearchDir(dir_.Path());
  EXPECT_FALSE(d.Load(true));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

TEST_F(ConfigTest, SearchOrderTakesOwnNameBeforeTheSharedFile) {
  // The two files differ in format as well as in name, so the program's own name has to win
  // whatever the extension.
  WriteText(dir_ / "configs/server.json", R"({"database":"shared"})");
  WriteText(dir_ / "configs/tarvik-server.toml", "database = 'own'\n");
  Config c = Make();
  ASSERT_TRUE(c.Load(false));
  EXPECT_EQ(Text(c, "database"), "own");
}

// Every format reads keys without regard to case and converts values leniently; what is saved
// reads back the same.
TEST_F(ConfigTest, RoundTripsInEveryFormat) {
  // The same settings are spelled differently on purpose: true appears as the text "true", as a
  // boolean and as 1, and ports and sizes as text or as numbers. The JSON case also carries a key
  // no option has, which must not stop the load.
  struct Case { std::string file, text; };
  for (const auto& [file, text] : std::vector<Case>{
           {"a.json", R"({"MULTITENANTS":"true","database":"main","unknownKey":1,
               "http":{"Address":"127.0.0.1:9000","trustedProxies":["10.0.0.1"],"accessLog":{"maxSize":"7"}},
               "databases":[{"id":"main","port":"6432","password":"encrypted:","maxConns":5}],
               "microservices":[{"name":"ms","url":"http://127.0.0.1:1"}]})"},
           {"a.yaml", "multiTenants: true\ndatabase: main\nhttp:\n  address: 127.0.0.1:9000\n  trustedProxies: [10.0.0.1]\n"
                      "  AccessLog:\n    maxSize: 7\ndatabases:\n  - id: main\n    port: 6432\n    password: 'encrypted:'\n"
                      "    maxConns: 5\nmicroservices:\n  - name: ms\n    url: http://127.0.0.1:1\n"},
           {"a.toml", "multiTenants = 1\ndatabase = 'main'\n[http]\naddress = '127.0.0.1:9000'\ntrustedProxies = ['10.0.0.1']\n"
                      "[http.accessLog]\nmaxSize = 7\n[[databases]]\nid = 'main'\nport = 6432\npassword = 'encrypted:'\n"
                      "maxConns = 5\n[[microservices]]\nname = 'ms'\nurl = 'http://127.0.0.1:1'\n"},
       }) {
    SCOPED_TRACE(file);
    WriteText(dir_ / file, text);
    Config c = Make(dir_ / file);
    ASSERT_TRUE(c.Load(false));
    // The blank, both kinds of quote and the backslash must come back unchanged.
    ASSERT_TRUE(c.SetOption("databases.main.password", "p@ss 'w\\rd\""));
    // This looks like a number but has to read back as the same text, and the files had no
    // telegram section before.
    ASSERT_TRUE(c.SetOption("telegram.chatId", "-100"));
    ASSERT_TRUE(c.Save());

    // A fresh object, so every value below has gone through the file.
    Config back = Make(dir_ / file);
    ASSERT_TRUE(back.Load(false));
    EXPECT_EQ(Text(back, "multiTenants"), "true");
    EXPECT_EQ(Text(back, "http.address"), "127.0.0.1:9000");
    EXPECT_EQ(back.Opts().HTTP.TrustedProxies, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(Text(back, "http.accessLog.maxSize"), "7");
    EXPECT_EQ(Text(back, "http.accessLog.maxAge"), "30");  // missing keys keep their defaults
    EXPECT_EQ(Text(back, "databases.main.port"), "6432");
    EXPECT_EQ(Text(back, "databases.main.maxConns"), "5");
    EXPECT_EQ(Text(back, "databases.main.password"), "p@ss 'w\\rd\"");
    EXPECT_EQ(Text(back, "telegram.chatId"), "-100");
    ASSERT_EQ(back.Opts().Microservices.size(), 1u);
    EXPECT_EQ(back.Opts().Microservices[0].URL, "http://127.0.0.1:1");
    // In the file the password may appear only in sealed form.
    EXPECT_THAT(ReadText(dir_ / file), Not(HasSubstr("p@ss")));
  }
}

TEST_F(ConfigTest, AnEmptyYamlOrTomlFileHoldsTheDefaults) {
  // JSON is not in the list because, unlike in YAML and TOML, no bytes at all is not a valid JSON
  // document.
  for (const char* file : {"empty.yaml", "empty.toml"}) {
    WriteText(dir_ / file, "");
    Config c = Make(dir_ / file);
    ASSERT_TRUE(c.Load(false)) << file;
    EXPECT_EQ(Text(c, "http.address"), ":3001");
  }
}

TEST_F(ConfigTest, DatabaseEntriesAreCompleted) {
  // With only an id given, the description and the database name are taken from it, and the other
  // fields get their defaults.
  WriteText(dir_ / "c.json", R"({"databases":[{"id":"main"}]})");
  Config c = Make(dir_ / "c.json");
  ASSERT_TRUE(c.Load(false));
  const Database& db = c.Opts().Databases.at(0);
  EXPECT_EQ(db.Description, "main");
  EXPECT_EQ(db.Base, "main");
  EXPECT_EQ(db.Host, "127.0.0.1");
  EXPECT_EQ(db.Port, 5432);
  EXPECT_EQ(db.User, "postgres");
  EXPECT_EQ(db.TimeZone, "Europe/Moscow");
  EXPECT_EQ(db.MaxConns, 100);
  EXPECT_EQ(db.Password, "");
}

TEST_F(ConfigTest, AFileThatDoesNotParseIsNamedWithThePlaceAndLeftAlone) {
  struct Case { std::string file, text, place; };
  for (const auto& c : std::vector<Case>{
           {"bad.json", "{\n  \"database\": \"main\",\n  oops\n}", "line 3, column 3"},
           {"bad.yml", "database: main\n", "line 1, column 1"},  // .yml is read as JSON
           {"bad.yaml", "database: main\nhttp: [a, b\n", "line 3"},
           {"bad.toml", "database = 'main'\n[http\n", "line 2"},
       }) {
    SCOPED_TRACE(c.file);
    WriteText(dir_ / c.file, c.text);
    Config cfg = Make(dir_ / c.file);
    // Creation is allowed here, yet a file that exists but is broken must not be overwritten with
    // defaults.
    auto st = cfg.Load(true);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Message(), HasSubstr("не удалось открыть файл конфигурации \"" + (dir_ / c.file) + "\""));
    EXPECT_THAT(st.error().Message(), HasSubstr(c.place));
    EXPECT_EQ(ReadText(dir_ / c.file), c.text);
  }
}

TEST_F(ConfigTest, AValueThatCannotBeConvertedIsRefused) {
  // Lenient conversion ends here: a port above 65535, words that are no number or no boolean, and
  // a single text where a list is needed.
  for (const char* text : {R"({"databases":[{"id":"a","port":70000}]})", R"({"postman":{"workers":"many"}})",
                           R"({"isDemo":"maybe"})", R"({"http":{"trustedProxies":"x"}})"}) {
    WriteText(dir_ / "c.json", text);
    Config c = Make(dir_ / "c.json");
    auto st = c.Load(false);
    ASSERT_FALSE(st) << text;
    // The message names the file but neither the key nor the refused value.
    EXPECT_EQ(st.error().Message(), "не удалось считать данныe из файла конфигурации \"" + (dir_ / "c.json") + "\"");
  }
}

TEST_F(ConfigTest, OptionsByDottedPath) {
  WriteText(dir_ / "c.json", R"({"databases":[{"id":"main"},{"id":"Other"}],"microservices":[{"name":"x"}]})");
  Config c = Make(dir_ / "c.json");
  ASSERT_TRUE(c.Load(false));
  struct Case { std::string path, result; };
  // An option may answer to two names, as atTTL and accessTokenTTL do. Database entries are found
  // by id in any case, but microservices cannot be reached by name. An error names the first
  // segment that was not found, which is the empty one in "http..address".
  for (const auto& [path, result] : std::vector<Case>{
           {"jwt.atTTL", "15m"},
           {"jwt.accessTokenTTL", "15m"},
           {"JWT.ATTTL", "15m"},
           {"databases.MAIN.port", "5432"},
           {"databases.other.base", "Other"},
           {"http.tls.enabled", "false"},
           {"microservices.x", "error: path \"x\" not found"},
           {"databases.none.port", "error: path \"none\" not found"},
           {"http..address", "error: path \"\" not found"},
           {"http.address.more", "error: path \"more\" not found"},
           {"nothing", "error: path \"nothing\" not found"},
       }) {
    EXPECT_EQ(Text(c, path), result) << path;
  }
}

TEST_F(ConfigTest, SetOptionRefusesWhatDoesNotFitTheType) {
  WriteText(dir_ / "c.json", R"({"databases":[{"id":"main"}]})");
  Config c = Make(dir_ / "c.json");
  ASSERT_TRUE(c.Load(false));
  struct Case { std::string path, value, error; };
  // The limits follow the field: 16 bits unsigned for the port, 32 bits signed for maxConns and 64
  // for workers. The 20-digit number does not fit even 64 bits, so it must be caught while parsing
  // and still be reported as out of range. Messages repeat the path as the caller spelled it,
  // "MAIN" included.
  for (const auto& [path, value, error] : std::vector<Case>{
           {"databases.MAIN.port", "70000", "option \"databases.MAIN.port\": value \"70000\" out of range 0..65535"},
           {"databases.main.port", "-1", "option \"databases.main.port\": value \"-1\" out of range 0..65535"},
           {"databases.main.maxConns", "3000000000",
            "option \"databases.main.maxConns\": value \"3000000000\" out of range -2147483648..2147483647"},
           {"postman.workers", "99999999999999999999",
            "option \"postman.workers\": value \"99999999999999999999\" out of range -9223372036854775808..9223372036854775807"},
           {"postman.workers", "4x", "option \"postman.workers\": parsing \"4x\": invalid integer"},
           {"isDemo", "yes", "option \"isDemo\": parsing \"yes\": invalid boolean"},
           {"http.trustedProxies", "a", "option \"http.trustedProxies\" does not support setting value in this way"},
           {"databases", "a", "option \"databases\" does not support setting value in this way"},
       }) {
    auto st = c.SetOption(path, value);
    ASSERT_FALSE(st) << path << "=" << value;
    EXPECT_EQ(st.error().Message(), error);
  }
  EXPECT_EQ(c.Opts().Databases[0].Port, 5432);  // a refused value changes nothing
  // A leading plus sign is accepted, and so is "T" for true below, although "yes" was refused
  // above.
  EXPECT_TRUE(c.SetOption("databases.main.port", "+6543"));
  EXPECT_EQ(c.Opts().Databases[0].Port, 6543);
  EXPECT_TRUE(c.SetOption("isDemo", "T"));
  EXPECT_TRUE(c.Opts().IsDemo);
  EXPECT_TRUE(c.SetOption("http", "ignored"));  // a record: nothing changes
}

TEST_F(ConfigTest, StoredPasswords) {
  // The bare prefix with nothing sealed behind it stands for an empty password and is not an
  // error.
  WriteText(dir_ / "c.json", R"({"databases":[{"id":"main","password":"encrypted:"}]})");
  Config c = Make(dir_ / "c.json");
  ASSERT_TRUE(c.Load(false));
  EXPECT_EQ(c.Opts().Databases[0].Password, "");
  // 28 bytes make nine groups of three and one byte over, so 36 + 4 = 40 characters, of which the
  // last two are padding. That leaves the 38 in the pattern below.
  ASSERT_TRUE(c.Save());
  // An empty password is stored too: the prefix and base64 of 28 bytes.
  EXPECT_THAT(ReadText(dir_ / "c.json"), ::testing::ContainsRegex("\"password\": \"encrypted:[A-Za-z0-9+/]{38}==\""));

  // The variable changes after c was loaded, so each Save has to seal with the passphrase in force
  // at that moment.
  for (const char* passphrase : {"", "their own passphrase"}) {
    ::setenv("TARVIK_CONFIG_PASSPHRASE", passphrase, 1);
    c.Opts().Databases[0].Password = "pa55";
    ASSERT_TRUE(c.Save());
    const std::string text = ReadText(dir_ / "c.json");
    auto at = text.find("encrypted:");
    ASSERT_NE(at, std::string::npos);
    // The prefix "encrypted:" is 10 characters long, and the sealed text runs from there to the
    // closing quote.
    std::string sealed = text.substr(at + 10, text.find('"', at) - at - 10);
    EXPECT_EQ(global::Decrypt(sealed, global::ConfigPassphrase()).value(), "pa55");
    Config back = Make(dir_ / "c.json");
    ASSERT_TRUE(back.Load(false));
    EXPECT_EQ(back.Opts().Databases[0].Password, "pa55");
  }
  ::unsetenv("TARVIK_CONFIG_PASSPHRASE");
}

TEST_F(ConfigTest, APlainTextPasswordEndsTheProgram) {
  WriteText(dir_ / "c.json", R"({"databases":[{"id":"main","password":"secret"}]})");
  // Load ends the process here, so the statement runs in a child process and the test run goes on.
  // "secr" is a full base64 group but "et" is not, hence the error at byte 4.
  EXPECT_EXIT(
      {
        Config c = Make(dir_ / "c.json");
        (void)c.Load(false);
      },
      ::testing::ExitedWithCode(1), "illegal base64 data at input byte 4");
}

TEST_F(ConfigTest, DatabaseIdOfARequest) {
  Config c = Make();
  c.Opts().Database = "main";
  EXPECT_EQ(c.GetDatabaseId("Shop.example.org"), "main");
  c.Opts().MultiTenants = true;
  // With several tenants the id is the first label of the host in lower case. A host without a dot
  // is taken whole, port included, and a call without a host gets the default.
  EXPECT_EQ(c.GetDatabaseId("Shop.example.org"), "shop");
  EXPECT_EQ(c.GetDatabaseId("localhost:3001"), "localhost:3001");
  EXPECT_EQ(c.GetDatabaseId(), "main");
  // An empty first label is the default database, never the empty id.
  EXPECT_EQ(c.GetDatabaseId(""), "main");
  EXPECT_EQ(c.GetDatabaseId(".example.org"), "main");
}

TEST_F(ConfigTest, PrintMasksSecrets) {
  Config c = Make();
  c.Opts().Telegram.Token = "123:abc";
  std::ostringstream out;
  c.Print(out);
  EXPECT_THAT(out.str(), HasSubstr("isdemo=false\n"));
  // Groups and lists are shown as placeholders only; PrintStruct is what prints the fields of one
  // group.
  EXPECT_THAT(out.str(), HasSubstr("http {...}\n"));
  EXPECT_THAT(out.str(), HasSubstr("databases [...]\n"));
  auto tg = c.GetOption("telegram");
  ASSERT_TRUE(tg);
  std::ostringstream rec;
  Config::PrintStruct(*tg, rec);
  // The mask has six stars for this 7-character token and for the 2-character password below, so
  // it does not tell the length. Values that are not set print as blank.
  EXPECT_EQ(rec.str(), "enabled=false\ntoken=******\nchatid=\nthreadid=\n");
  auto jwt = c.GetOption("jwt");
  std::ostringstream j;
  Config::PrintStruct(*jwt, j);
  EXPECT_THAT(j.str(), HasSubstr("accesstokenttl=15m\n"));

  ASSERT_TRUE(c.SetOption("updater.projectRole.password", "pw"));
  EXPECT_EQ(c.Opts().Updater.ProjectRole.Password, "pw");
  std::ostringstream role;
  Config::PrintStruct(*c.GetOption("updater.projectrole"), role);
  EXPECT_EQ(role.str(), "password=******\n");
}

TEST_F(ConfigTest, EnsureDirsPreferTheDatabasesOwn) {
  Config c = Make();
  Database db = NewDatabase("main");
  // Only the uploads directory is the entry's own, so the temp directory must come from the
  // general paths.
  db.Paths.UploadsDir = dir_ / "own-uploads";
  c.Opts().Databases.push_back(db);
  EXPECT_EQ(c.EnsureUploadsDir("main"), dir_ / "own-uploads");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "own-uploads"));
  EXPECT_EQ(c.EnsureTempDir("main"), dir_ / "data/temp");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "data/temp"));
}

// The directories hold every user's files: nobody beyond the server's group may look in.
TEST_F(ConfigTest, EnsureDirsAreMadeForOwnerAndGroupOnly) {
  Config c = Make();
  c.Opts().Paths.UploadsDir = dir_ / "deep/er/uploads";
  // 0750 loses nothing under umask 022, while the usual 0777 would come out as 0755 and fail. The
  // mask belongs to the whole process and is put back right after the call.
  const mode_t old = ::umask(022);
  // No entry has the id "none", so the general path is used.
  EXPECT_EQ(c.EnsureUploadsDir("none"), dir_ / "deep/er/uploads");
  ::umask(old);
  // Parents made on the way need the same mode as the last directory. The mask 07777 also shows
  // any setuid, setgid or sticky bit.
  for (const char* made : {"deep", "deep/er", "deep/er/uploads"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / made).c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 07777, 0750u) << made;
  }
}

TEST(ConnectionString, QuotesWhatTheFormatRequires) {
  Database db = NewDatabase("main");
  db.Password = "a b'c\\d";
  db.User = "";
  // Plain values stay bare. The empty user needs '' so that libpq does not take the next word as
  // its value, and quotes and backslashes inside a quoted value each get a backslash in front.
  EXPECT_EQ(db.ConnectionString(), "host=127.0.0.1 port=5432 dbname=main user='' password='a b\\'c\\\\d'");
  db.TLS.Enabled = true;
  // verify-full makes libpq check both the server's certificate chain and its host name.
  EXPECT_THAT(db.ConnectionString(), ::testing::EndsWith(" sslmode=verify-full"));
}

}  // namespace
}  // namespace tarvik::settings
