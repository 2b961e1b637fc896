/*
 * Checks which PEM forms of an RSA key pair the token service accepts, and the exact error for
 * those it refuses. One key pair is generated for the suite and written out in different forms, so
 * a failure points at the form and not at the key. Accepted pairs must sign a token and read it
 * back; refused ones must fail when the service is built, before a token exists. The last test
 * takes the same path through key files on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/server/models/token_meta.h"
#include "pkg/tukan/tukan.h"
#include "tests/pkg/tukan/test_keys.h"

namespace tarvik::tukan {
namespace {

using namespace std::chrono_literals;

// Inside tarvik::tukan a bare testing:: means the key helpers' namespace, so gtest's own names
// need the leading ::.
class KeyFormsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { key_ = new testing::KeyPtr(testing::GenerateRsa()); }
  static void TearDownTestSuite() { delete key_; }
  static EVP_PKEY* Key() { return key_->get(); }
  static inline testing::KeyPtr* key_ = nullptr;
};

// Each accepted pair of forms signs a token that the same service reads back.
TEST_F(KeyFormsTest, AcceptsPkcs1AndPkcs8PrivateAndPkixPkcs1CertificatePublic) {
  const std::string privates[] = {testing::PrivatePkcs1Pem(Key()), testing::PrivatePkcs8Pem(Key())};
  const std::string publics[] = {testing::PublicPkixPem(Key()), testing::PublicPkcs1Pem(Key()),
                                 testing::SelfSignedCertificatePem(Key())};
  // These labels prove that the helpers really wrote different forms; without them the loop below
  // could test one form several times and still pass.
  EXPECT_NE(privates[0].find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  EXPECT_NE(privates[1].find("BEGIN PRIVATE KEY"), std::string::npos);
  EXPECT_NE(publics[1].find("BEGIN RSA PUBLIC KEY"), std::string::npos);
  // Two private forms times three public forms make six services. Signing uses the private text
  // and reading back uses the public one, so a round trip shows that both were decoded to halves
  // of the same key.
  for (const auto& priv : privates) {
    for (const auto& pub : publics) {
      auto tukan = NewTukan(priv, pub);
      ASSERT_TRUE(tukan.ok()) << tukan.error().Message() << "\n" << priv.substr(0, 30) << pub.substr(0, 30);
      auto token = tukan->CreateToken(boost::json::object{{"databaseId", "db"}, {"userId", "u"}}, 1min);
      ASSERT_TRUE(token.ok());
      models::AccessTokenMeta meta;
      auto s = tukan->ParseToken(*token, meta);
      EXPECT_TRUE(s.ok()) << s.error().Message();
      EXPECT_EQ(meta.UserId, "u");
    }
  }
}

TEST_F(KeyFormsTest, RefusesWhatIsNoUsableRsaKey) {
  auto ec = testing::GenerateEc();
  const std::string priv = testing::PrivatePkcs1Pem(Key());
  const std::string pub = testing::PublicPkixPem(Key());
  // In each row one side is unusable and the other is good, so the prefix "parse private key" or
  // "parse public key" must name the side at fault. The last row is well-formed PEM whose four
  // base64 characters decode to three zero bytes, which is no key structure; it separates a bad
  // body from a missing block.
  struct Case {
    std::string priv;
    std::string pub;
    const char* error;
  } cases[] = {
      {"", pub, "parse private key: no PEM block found"},
      {"not a key", pub, "parse private key: no PEM block found"},
      {testing::PrivateEncryptedPem(Key()), pub, "parse private key: encrypted keys are not supported"},
      {pub, pub, "parse private key: PEM block \"PUBLIC KEY\" holds no private key"},
      {testing::PrivatePkcs8Pem(ec.get()), pub, "parse private key: the key is not an RSA private key"},
      {priv, "", "parse public key: no PEM block found"},
      {priv, testing::PublicPkixPem(ec.get()), "parse public key: the key is not an RSA public key"},
      {priv, testing::SelfSignedCertificatePem(ec.get()), "parse public key: the key is not an RSA public key"},
      {priv, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       "parse public key: PEM block \"PUBLIC KEY\" holds no public key"},
  };
  for (const auto& c : cases) {
    auto t = NewTukan(c.priv, c.pub);
    ASSERT_FALSE(t.ok()) << c.error;
    EXPECT_EQ(t.error().Message(), c.error);
  }
}

TEST_F(KeyFormsTest, LoadsKeyFilesAndNamesAMissingOne) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "tukan_keys";
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before LoadTukan reads it.
  std::ofstream(dir / "priv.pem") << testing::PrivatePkcs1Pem(Key());
  std::ofstream(dir / "pub.pem") << testing::PublicPkcs1Pem(Key());
  EXPECT_TRUE(LoadTukan(dir / "priv.pem", dir / "pub.pem").ok());

  // The public path is valid here, so the message has to carry the private path together with the
  // system's text for a missing file.
  auto missing = LoadTukan(dir / "absent.pem", dir / "pub.pem");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "open " + (dir / "absent.pem").string() + ": No such file or directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvik::tukan
