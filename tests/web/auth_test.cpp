// The operator's password hash, Basic credentials and the loopback addresses.
#include "web/auth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Makes the header value a client sends for user:password. Three bytes form one 24-bit group, cut
// into four 6-bit indexes into B64: "ab" gives v = 0x616200, indexes 24, 22 and 8, so "YWI=".
std::string Basic(const std::string& userColonPassword) {
  static const char* const B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "Basic ";
  const std::string& s = userColonPassword;
  for (size_t i = 0; i < s.size(); i += 3) {
    // The cast through uint8_t keeps a byte above 127 from being sign-extended over the upper bits
    // of v.
    uint32_t v = uint32_t(uint8_t(s[i])) << 16;
    if (i + 1 < s.size()) v |= uint32_t(uint8_t(s[i + 1])) << 8;
    if (i + 2 < s.size()) v |= uint8_t(s[i + 2]);
    out += B64[v >> 18 & 63];
    out += B64[v >> 12 & 63];
    // A group of one or two bytes is filled up with '=', so the output length stays a multiple of
    // four.
    out += i + 1 < s.size() ? B64[v >> 6 & 63] : '=';
    out += i + 2 < s.size() ? B64[v & 63] : '=';
  }
  return out;
}

TEST(WebAuth, HashIsSaltedAndChecks) {
  char a[WEB_HASH_SIZE], b[WEB_HASH_SIZE];
  ASSERT_EQ(WebPasswordHash("s3cret pass", a, sizeof a), 0);
  ASSERT_EQ(WebPasswordHash("s3cret pass", b, sizeof b), 0);
  // rfind with position 0 can match at the start alone, which makes it a prefix test.
  EXPECT_EQ(std::string(a).rfind("$y$", 0), 0u) << a;
  // Since the salt differs, a password cannot be checked by hashing it again and comparing
  // strings; WebPasswordCheck has to work from the stored hash.
  EXPECT_STRNE(a, b) << "two hashes of one password share no salt";
  EXPECT_TRUE(WebPasswordCheck("s3cret pass", a));
  EXPECT_TRUE(WebPasswordCheck("s3cret pass", b));
  // One character short, one too many, empty, and one letter in another case.
  for (const char* wrong : {"s3cret pas", "s3cret pass ", "", "S3cret pass"}) {
    SCOPED_TRACE(wrong);
    EXPECT_FALSE(WebPasswordCheck(wrong, a));
  }
}

TEST(WebAuth, HashRefusesWhatItCannotKeep) {
  // Starts as "x", so the empty string found below proves that the refusal cleared the buffer.
  char out[WEB_HASH_SIZE] = "x";
  EXPECT_EQ(WebPasswordHash("", out, sizeof out), 1);
  EXPECT_STREQ(out, "");
  // One character over the limit.
  EXPECT_EQ(WebPasswordHash(std::string(WEB_PASSWORD_MAX + 1, 'p').c_str(), out, sizeof out), 1);
  char small[20];
  EXPECT_EQ(WebPasswordHash("fits not", small, sizeof small), 1);
}

TEST(WebAuth, BrokenHashesNeverMatch) {
  // The entry "plain" also meets the password "plain" below: a stored value that is no hash must
  // not be compared as text.
  for (const char* hash : {"", "*", "*0", "plain", "$y$", "$6$salt", "$1$"}) {
    SCOPED_TRACE(hash);
    EXPECT_FALSE(WebPasswordCheck("", hash));
    EXPECT_FALSE(WebPasswordCheck("plain", hash));
  }
}

TEST(WebAuth, BasicHeaderCases) {
  char hash[WEB_HASH_SIZE];
  // The colon inside the password makes the cases below fail if the header is split at its last
  // colon.
  ASSERT_EQ(WebPasswordHash("pa:ss", hash, sizeof hash), 0);
  struct Case {
    std::string header;
    bool ok;
  };
  const Case cases[] = {
      {Basic("operator:pa:ss"), true},           // the first colon ends the user
      {"basic " + Basic("operator:pa:ss").substr(6), true},
      {"Basic    " + Basic("operator:pa:ss").substr(6), true},
      {Basic("Operator:pa:ss"), false},
      {Basic("operator:pa:s"), false},
      {Basic("operator:"), false},
      {Basic("operatorpa:ss"), false},
      {Basic("admin:pa:ss"), false},
      {Basic("operator:pa:ss").substr(0, Basic("operator:pa:ss").size() - 1), false},
      {"Bearer " + Basic("operator:pa:ss").substr(6), false},
      {"Basic", false},
      {"Basic ====", false},
      {"Basic b3BlcmF0b3I6cGE6c3M*", false},
      {std::string("Basic ") + std::string(4000, 'A'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(WebAuthorizationCheck(c.header.c_str(), hash), c.ok);
  }
  // A null header stands for a request that sent none.
  EXPECT_FALSE(WebAuthorizationCheck(nullptr, hash));
  // With no hash stored, even an empty password is refused.
  EXPECT_FALSE(WebAuthorizationCheck(Basic("operator:").c_str(), ""));
}

TEST(WebAuth, OnlyTheTwoLoopbackAddressesAreLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true}, {"::1", true},       {"127.0.0.2", false}, {"0.0.0.0", false},
      {"::", false},       {"192.0.2.1", false}, {"", false},         {"localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(WebAddressLoopback(c.first), c.second);
  }
}

/*=== failed logins ===*/

// Each failure in a row doubles the address's wait up to the cap; a success or ten quiet
// minutes clear it; other addresses never wait for it.
TEST(WebLogin, FailuresSlowTheirAddressAlone) {
  WebLoginReset();
  const char* guesser = "192.0.2.7";
  int64_t now = 1000000;
  std::vector<int64_t> waits;
  for (int i = 0; i < 9; i++) {
    ASSERT_EQ(WebLoginAdmit(guesser, now), 0) << i;
    WebLoginDone(guesser, false, now);
    int64_t wait = WebLoginAdmit(guesser, now);
    waits.push_back(wait);
    EXPECT_EQ(WebLoginAdmit(guesser, now + wait - 1), 1) << "still waiting just before";
    EXPECT_EQ(WebLoginAdmit("192.0.2.8", now), 0) << "another address";
    WebLoginDone("192.0.2.8", true, now);
    now += wait;
  }
  const std::vector<int64_t> want = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  EXPECT_EQ(waits, want);
  // A success clears the failures.
  ASSERT_EQ(WebLoginAdmit(guesser, now), 0);
  WebLoginDone(guesser, true, now);
  ASSERT_EQ(WebLoginAdmit(guesser, now), 0);
  WebLoginDone(guesser, false, now);
  EXPECT_EQ(WebLoginAdmit(guesser, now), WEB_LOGIN_DELAY_MS);
  // Failures long past no longer count.
  for (int i = 0; i < 5; i++) {
    now += WEB_LOGIN_DELAY_MAX_MS;
    ASSERT_EQ(WebLoginAdmit(guesser, now), 0);
    WebLoginDone(guesser, false, now);
  }
  now += WEB_LOGIN_FORGET_MS;
  ASSERT_EQ(WebLoginAdmit(guesser, now), 0);
  WebLoginDone(guesser, false, now);
  EXPECT_EQ(WebLoginAdmit(guesser, now), WEB_LOGIN_DELAY_MS);
}

// One check at a time from an address and a few in all: a flood of guesses cannot take every
// core for password hashing.
TEST(WebLogin, ChecksRunningAtOnceAreBounded) {
  WebLoginReset();
  int64_t now = 5000;
  ASSERT_EQ(WebLoginAdmit("198.51.100.1", now), 0);
  EXPECT_GT(WebLoginAdmit("198.51.100.1", now), 0) << "the same address while its check runs";
  for (int i = 1; i < WEB_LOGIN_CHECKS_AT_ONCE; i++)
    ASSERT_EQ(WebLoginAdmit(("198.51.100." + std::to_string(1 + i)).c_str(), now), 0);
  EXPECT_GT(WebLoginAdmit("203.0.113.9", now), 0) << "every check slot taken";
  WebLoginDone("198.51.100.1", true, now);
  EXPECT_EQ(WebLoginAdmit("203.0.113.9", now), 0) << "a slot freed";
  // More addresses than the table holds: the oldest are forgotten, new ones still admitted.
  WebLoginReset();
  for (int i = 0; i < WEB_LOGIN_ADDRESSES * 2; i++) {
    std::string a = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    ASSERT_EQ(WebLoginAdmit(a.c_str(), now + i), 0) << a;
    WebLoginDone(a.c_str(), false, now + i);
  }
  EXPECT_GT(WebLoginAdmit("10.0.1.255", now + 600), 0) << "the newest is remembered";
  WebLoginReset();
}

}  // namespace
