/*
 * Checks that bad TLS files are refused with a clear message, first by CheckTlsFiles itself and
 * then through Pool::Make, which has to pass the same error on. The fixture makes two certificate
 * and key pairs with the openssl program for each test, and the cases mix them with a junk file to
 * get each failure. No database is needed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/server/dbpg/pool.h"
#include "internal/server/dbpg/registry.h"
#include "internal/server/dbpg/tls_files.h"

namespace tarvik::dbpg {
namespace {

class TlsFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // One folder per test process: ctest runs the cases of this suite side by side.
    dir_ = ::testing::TempDir() + "dbpg_tls_" + std::to_string(::getpid());
    // The steps are chained with &&, so one failure makes the whole command fail. -nodes leaves
    // the keys without a passphrase, which openssl would otherwise ask for.
    std::string cmd = "mkdir -p " + dir_ + " && cd " + dir_ +
                      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout a.key -out a.crt -subj /CN=a -days 1 2>/dev/null"
                      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout b.key -out b.crt -subj /CN=b -days 1 2>/dev/null";
    // A fatal failure in SetUp keeps the test body from running without its files.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ofstream(dir_ + "/junk.pem") << "not a certificate\n";
  }
  std::string F(const char* name) const { return dir_ + "/" + name; }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(TlsFiles, ChecksEachFileAndThePair) {
  // a.crt is self-signed, so it can also stand as its own authority.
  EXPECT_TRUE(CheckTlsFiles(F("a.crt"), F("a.crt"), F("a.key")));
  auto missing = CheckTlsFiles(F("none.crt"), F("a.crt"), F("a.key"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("none.crt"), std::string::npos);
  auto noCa = CheckTlsFiles(F("junk.pem"), F("a.crt"), F("a.key"));
  ASSERT_FALSE(noCa);
  EXPECT_EQ(noCa.error().Message(), "failed to append PEM.");
  // Each file is well formed here; only the pairing of a's certificate with b's key is wrong.
  auto pair = CheckTlsFiles(F("a.crt"), F("a.crt"), F("b.key"));
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().Message(), "tls: private key does not match public key");
}

TEST_F(TlsFiles, PoolIsNotMadeWithABadFile) {
  settings::Database e;
  e.Id = "tls";
  // Only the authority file is bad, so the message must be the one seen above for junk.pem.
  e.TLS = {true, F("junk.pem"), F("a.crt"), F("a.key")};
  auto p = Pool::Make(e);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "failed to append PEM.");
}

}  // namespace
}  // namespace tarvik::dbpg
