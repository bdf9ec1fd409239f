// The archive spool's file: what a restart or a kill -9 leaves is read back as the copies still
// to make, in order, and a station's folder name never leaves the archive's folder.
#include <gtest/gtest.h>

#include <fstream>

#include "archive/archive.h"
#include "archive/spool.h"
#include "e2e/e2e_support.h"
#include "model/logger.h"

namespace {

TEST(ArchiveSpool, KeepsWhatIsNotDoneInOrderAcrossARestart) {
  e2e::TempDir dir;
  std::string path = dir.path + "archive-0.spool";
  {
    ArchiveSpool s;
    ASSERT_EQ(ArchiveSpoolOpen(&s, path.c_str()), 0);
    ASSERT_EQ(ArchiveSpoolAdd(&s, "/a/1.PCM", "st/20260703/1.PCM"), 0);
    ASSERT_EQ(ArchiveSpoolAdd(&s, "/a/2.PCM", "st/20260703/2.PCM"), 0);
    ASSERT_EQ(ArchiveSpoolAdd(&s, "/a/3.PCM", "st/20260703/3.PCM"), 0);
    EXPECT_EQ(ArchiveSpoolAdd(&s, "/a/\n.PCM", "st/x"), 2) << "a line feed would tear the file";
    ArchiveSpoolDone(&s);
    ArchiveSpoolClose(&s);  // as a kill leaves it: nothing more written
  }
  // A crash in the middle of a line leaves half of it: it was never relied on.
  std::ofstream(path, std::ios::app) << "A 9 st/20260703/torn";
  ArchiveSpool again;
  ASSERT_EQ(ArchiveSpoolOpen(&again, path.c_str()), 0);
  ASSERT_EQ(again.waiting.size(), 2u);
  EXPECT_EQ(again.waiting[0].local, "/a/2.PCM");
  EXPECT_EQ(again.waiting[1].remote, "st/20260703/3.PCM");
  ASSERT_EQ(ArchiveSpoolAdd(&again, "/a/4.PCM", "st/20260703/4.PCM"), 0);
  EXPECT_GT(again.waiting.back().seq, again.waiting[1].seq) << "numbers are never reused";
  ArchiveSpoolClose(&again);
  EXPECT_EQ(e2e::ReadText(path).find("torn"), std::string::npos) << "the open writes the waiting copies anew";
}

TEST(ArchiveStation, NameIsSafeForAPath) {
  static const struct {
    const char* name;
    const char* folder;
  } CASES[] = {
      {"Radio One", "Radio_One"}, {"../../etc", ".._.._etc"}, {"..", "logger-3"},
      {"", "logger-3"},           {"FM 98.4/Nord", "FM_98.4_Nord"}, {"K\xc3\xb6ln", "K__ln"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    snprintf(Loggers[3].channelNames[CHANNEL_NAME_STEREO], LOGGER_NAME_SIZE, "%s", c.name);
    char out[64];
    ArchiveStationOf(3, out, sizeof out);
    EXPECT_STREQ(out, c.folder);
  }
  Loggers[3].channelNames[CHANNEL_NAME_STEREO][0] = '\0';
}

}  // namespace
