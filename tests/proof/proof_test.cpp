// Tests of the record's proof: manifests and their chain, signatures in minisign's format, and
// the check that names every changed, missing or unlisted hour and every broken link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/e2e_support.h"
#include "proof/digest.h"
#include "proof/manifest.h"
#include "proof/sign.h"
#include "proof/verify.h"

using e2e::ShellRun;

namespace {

class Proof : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_proof_XXXXXX";
    dir = std::string(mkdtemp(tmpl)) + "/";
    secret = dir + SIGN_SECRET_FILE;
    pub = dir + SIGN_PUBLIC_FILE;
    ASSERT_EQ(SignKeyGenerate(secret.c_str(), pub.c_str()), 0);
    ASSERT_EQ(SignSecretLoad(secret.c_str(), &key), 0);
    ASSERT_EQ(SignPublicLoad(pub.c_str(), &pubKey), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // An hour file of some bytes, entered in its manifest as the logger does when it closes.
  void Hour(const std::string& name, const std::string& bytes) {
    std::ofstream(dir + name, std::ios::binary) << bytes;
    uint8_t sha[DIGEST_BYTES];
    ASSERT_EQ(DigestFile((dir + name).c_str(), sha), 0);
    ASSERT_EQ(ManifestHourAdd((dir + name).c_str(), sha, nullptr, nullptr), 0);
  }
  // Two days and the start of a third, each finished day signed.
  void Record() {
    for (int h = 20; h < 24; h++) Hour("20260703_" + std::to_string(h) + ".PCM", "day one hour " + std::to_string(h));
    for (int h = 0; h < 24; h++) {
      char name[32];
      snprintf(name, sizeof name, "20260704_%02d.PCM", h);
      Hour(name, std::string(1000 + h, char('a' + h % 26)));
    }
    Hour("20260705_00.PCM", "day three");
    ASSERT_EQ(SignFile(key, (dir + "20260703.sha256").c_str()), 0);
    ASSERT_EQ(SignFile(key, (dir + "20260704.sha256").c_str()), 0);
  }
  VerifyReport Check() {
    VerifyScope s{};
    s.key = &pubKey;
    s.today = "20260705";
    s.openHour = "20260705_01";
    VerifyReport r;
    VerifyFolder(dir, s, &r);
    return r;
  }
  std::string dir, secret, pub;
  SignKey key{}, pubKey{};
};

TEST_F(Proof, ManifestsChainTheDaysAndReadAsSha256sumWrites) {
  Record();
  Hour("20260704_05.PCM", "reopened after a restart and closed again");  // its line replaced
  Manifest m;
  ASSERT_EQ(ManifestRead((dir + "20260704.sha256").c_str(), &m), 0);
  ASSERT_EQ(m.lines.size(), 24u);
  EXPECT_STREQ(m.lines[5].name, "20260704_05.PCM");
  EXPECT_STREQ(m.previous, "20260703.sha256");
  uint8_t sha[DIGEST_BYTES];
  ASSERT_EQ(DigestFile((dir + "20260703.sha256").c_str(), sha), 0);
  EXPECT_EQ(memcmp(sha, m.previousSha, DIGEST_BYTES), 0) << "the link is the previous manifest's SHA-256";
  Manifest first;
  ASSERT_EQ(ManifestRead((dir + "20260703.sha256").c_str(), &first), 0);
  EXPECT_STREQ(first.previous, "") << "the chain begins with the first day";
  int rc = -1;
  std::string out = ShellRun("cd '" + dir + "' && sha256sum -c 20260704.sha256", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("20260704_05.PCM: OK"), std::string::npos) << out;
}

TEST_F(Proof, SignaturesHoldForMinisignAndFailWhenTheManifestChanges) {
  Record();
  const std::string m = dir + "20260703.sha256";
  int rc = -1;
  std::string out = ShellRun("minisign -Vm '" + m + "' -p '" + pub + "'", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(SignCheck(pubKey, m.c_str()), 0);
  std::ofstream(m, std::ios::app) << "0000000000000000000000000000000000000000000000000000000000000000  20260703_09.PCM\n";
  out = ShellRun("minisign -Vm '" + m + "' -p '" + pub + "'", &rc);
  EXPECT_NE(rc, 0) << "minisign accepted a changed manifest: " << out;
  EXPECT_EQ(SignCheck(pubKey, m.c_str()), 2);
  // Another station's key does not vouch for this one's manifest.
  std::string other = dir + "other/";
  std::filesystem::create_directory(other);
  SignKey otherKey{};
  ASSERT_EQ(SignKeyGenerate((other + "k").c_str(), (other + "p").c_str()), 0);
  ASSERT_EQ(SignPublicLoad((other + "p").c_str(), &otherKey), 0);
  EXPECT_EQ(SignCheck(otherKey, (dir + "20260704.sha256").c_str()), 2);
  EXPECT_EQ(SignCheck(pubKey, (dir + "20260705.sha256").c_str()), 1) << "no signature file";
  EXPECT_EQ(SignKeyGenerate(secret.c_str(), pub.c_str()), 1) << "an existing key is never replaced";
  struct stat st;
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the secret key is the logger's alone";
}

TEST_F(Proof, TheCheckNamesEveryChangeToTheRecord) {
  Record();
  VerifyReport clean = Check();
  EXPECT_TRUE(clean.problems.empty()) << clean.problems[0];
  EXPECT_EQ(clean.hours, 29);
  EXPECT_EQ(clean.manifests, 3);
  EXPECT_EQ(clean.signatures, 2);

  struct Case {
    const char* what;
    void (*change)(const std::string& dir);
    const char* named;  // a problem line must hold this
    bool resign;        // the first day's manifest signed again after the change
  } cases[] = {
      {"a byte flipped",
       [](const std::string& d) {
         std::fstream f(d + "20260704_07.PCM", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(10);
         f.put('!');
       },
       "changed hour file ", false},
      {"an hour removed", [](const std::string& d) { std::filesystem::remove(d + "20260704_08.PCM"); },
       "missing hour file ", false},
      {"a file added", [](const std::string& d) { std::ofstream(d + "20260704_99.PCM") << "x"; }, "unlisted hour file ",
       false},
      {"a manifest line edited",
       [](const std::string& d) {
         std::string p = d + "20260704.sha256";
         std::ifstream in(p);
         std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         size_t at = text.find("  20260704_03.PCM") - 64;
         text[at] = text[at] == '0' ? '1' : '0';
         std::ofstream(p, std::ios::trunc) << text;
       },
       "bad signature of manifest ", false},
      {"a link of the chain broken",
       [](const std::string& d) {
         // The first day's manifest replaced and signed again, as by someone holding the key: its
         // signature holds, its successor's link does not.
         std::ofstream(d + "20260703.sha256", std::ios::app) << "# a line added later\n";
       },
       "broken chain at ", true},
      {"a signature removed", [](const std::string& d) { std::filesystem::remove(d + "20260703.sha256.minisig"); },
       "unsigned manifest ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    ASSERT_EQ(SignKeyGenerate(secret.c_str(), pub.c_str()), 0);
    ASSERT_EQ(SignSecretLoad(secret.c_str(), &key), 0);
    ASSERT_EQ(SignPublicLoad(pub.c_str(), &pubKey), 0);
    Record();
    c.change(dir);
    if (c.resign) {
      ASSERT_EQ(SignFile(key, (dir + "20260703.sha256").c_str()), 0);
    }
    VerifyReport r = Check();
    if (c.resign) {
      for (const std::string& p : r.problems) EXPECT_EQ(p.find("signature"), std::string::npos) << p;
    }
    bool found = false;
    for (const std::string& p : r.problems) found = found || p.find(c.named) != std::string::npos;
    EXPECT_TRUE(found) << (r.problems.empty() ? std::string("no problem named") : r.problems[0]);
  }
}

TEST_F(Proof, DamagedManifestIsNeverWrittenOver) {
  Record();
  std::ofstream(dir + "20260705.sha256", std::ios::app) << "not a manifest line\n";
  uint8_t sha[DIGEST_BYTES] = {};
  EXPECT_EQ(ManifestHourAdd((dir + "20260705_01.PCM").c_str(), sha, nullptr, nullptr), 1);
  Manifest m;
  EXPECT_EQ(ManifestRead((dir + "20260705.sha256").c_str(), &m), 2);
  EXPECT_EQ(m.lines.size(), 1u) << "what came before the damage is read";
}

}  // namespace
