// Ranged reads through the real rclone: from a local folder and from `rclone serve webdav` on
// loopback, byte for byte; a server that is down or never answers ends the read in time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "archive/rclone.h"
#include "webdav_util.h"
#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

// A file of bytes that differ from their neighbours, so a range read from the wrong place shows.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; i++) s[i] = char((i * 7 + i / 251) & 0xff);
  return s;
}

const struct {
  int64_t offset, count;
  size_t wantFrom, wantSize;  // of the file's bytes
} RANGES[] = {
    {0, 10, 0, 10},                 // its start
    {123457, 65536 * 3 + 5, 123457, 65536 * 3 + 5},  // across the pipe's reads
    {499990, 100, 499990, 10},      // the file ends first
    {600000, 10, 0, 0},             // past its end: nothing
    {1000, 0, 0, 0},                // nothing asked
};
const size_t SIZE = 500000;

void ExpectRanges(const std::string& remoteFile, const std::string& data, const std::string& tmp) {
  for (const auto& r : RANGES) {
    SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.count));
    std::string out, err;
    int64_t got = -1;
    ASSERT_EQ(RcloneCat(remoteFile, r.offset, r.count, &out, -1, &got, &err, 60000), RCLONE_OK) << err;
    EXPECT_EQ(got, int64_t(r.wantSize));
    EXPECT_TRUE(out == data.substr(r.wantFrom, r.wantSize)) << "the bytes differ";
    // The same to a descriptor.
    int fd = open(tmp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(RcloneCat(remoteFile, r.offset, r.count, nullptr, fd, &got, &err, 60000), RCLONE_OK) << err;
    close(fd);
    EXPECT_TRUE(ReadText(tmp) == data.substr(r.wantFrom, r.wantSize)) << "the bytes written differ";
  }
  // To its end, to a descriptor only (a string needs a bound).
  int fd = open(tmp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  std::string out, err;
  int64_t got = -1;
  EXPECT_EQ(RcloneCat(remoteFile, 450000, -1, nullptr, fd, &got, &err, 60000), RCLONE_OK) << err;
  close(fd);
  EXPECT_EQ(got, int64_t(SIZE - 450000));
  EXPECT_TRUE(ReadText(tmp) == data.substr(450000));
  EXPECT_EQ(RcloneCat(remoteFile, 0, -1, &out, -1, &got, &err, 60000), RCLONE_FAILED);
  EXPECT_EQ(RcloneCat(remoteFile, -10, 5, &out, -1, &got, &err, 60000), RCLONE_FAILED) << "from the end is not a range";
  EXPECT_EQ(RcloneCat(remoteFile + ".missing", 0, 5, &out, -1, &got, &err, 60000), RCLONE_FAILED);
  EXPECT_FALSE(err.empty());
}

TEST(RcloneCat, RangesOfALocalFile) {
  TempDir dir;
  std::string data = Pattern(SIZE);
  std::ofstream(dir.path + "hour.bin", std::ios::binary) << data;
  ExpectRanges(dir.path + "hour.bin", data, dir.path + "out.bin");
}

TEST(RcloneCat, RangesOverWebdav) {
  TempDir dir;
  std::filesystem::create_directories(dir.path + "dav/st");
  std::string data = Pattern(SIZE);
  std::ofstream(dir.path + "dav/st/hour.bin", std::ios::binary) << data;
  Webdav dav(dir.path + "dav");
  ASSERT_TRUE(dav.Ready());
  ExpectRanges(dav.Remote() + "st/hour.bin", data, dir.path + "out.bin");
}

TEST(RcloneCat, ARemoteThatIsDownOrSilentEndsInTime) {
  // Nothing listens: refused at once, and said so.
  int port = LoopbackFreePort();
  std::string out, err;
  int64_t got = -1;
  std::string remote = ":webdav,url='http://127.0.0.1:" + std::to_string(port) + "/':st/hour.bin";
  EXPECT_EQ(RcloneCat(remote, 0, 10, &out, -1, &got, &err, 60000), RCLONE_FAILED);
  EXPECT_NE(err.find("refused"), std::string::npos) << err;
  // One that takes the connection and never answers: the time bound ends it.
  int listener = LoopbackBind(SOCK_STREAM, &port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(listen(listener, 4), 0);
  remote = ":webdav,url='http://127.0.0.1:" + std::to_string(port) + "/':st/hour.bin";
  EXPECT_EQ(RcloneCat(remote, 0, 10, &out, -1, &got, &err, 1500), RCLONE_TIMED_OUT);
  EXPECT_EQ(got, 0);
  close(listener);
}

}  // namespace
