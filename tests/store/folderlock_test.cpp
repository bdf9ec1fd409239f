// Storage-folder locks: a folder is this process's once taken (for any of its loggers), another
// holder's lock refuses it with that holder's line, a folder that cannot be locked is no one's
// to refuse, a lock file removed is taken again, and a folder no longer named is released.
#include "store/folderlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model/logger.h"
#include "store/store_fixture.h"

namespace {

class FolderLockTest : public StoreTest {
 protected:
  std::string Folder(const std::string& name) {
    std::filesystem::create_directories(dir / name);
    return Path(name) + "/";
  }
  // Whether a holder other than this table could lock folder's lock file now.
  bool FreeForOthers(const std::string& folder) {
    int fd = open((folder + FOLDERLOCK_FILE_NAME).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return free;
  }
};

TEST_F(FolderLockTest, TakenOnceForTheWholeProcessAndNamingIt) {
  std::string a = Folder("a");
  SetText(Loggers[0].storagePaths[0], a.c_str());
  char other[FOLDERLOCK_OWNER_CHARS];
  EXPECT_EQ(FolderLockTake(a.c_str(), other, sizeof other), 0);
  EXPECT_EQ(FolderLockTake(a.c_str(), other, sizeof other), 0) << "the process locked itself out";
  // Another spelling of the same folder is the same lock.
  EXPECT_EQ(FolderLockTake(Path("a").c_str(), other, sizeof other), 0);
  char cwd[512];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(Read("a/.kestrivon.lock"), "pid " + std::to_string(getpid()) + " in " + cwd + "\n");
  EXPECT_FALSE(FreeForOthers(a));
}

TEST_F(FolderLockTest, AnotherHoldersFolderIsRefusedWithItsLine) {
  std::string b = Folder("b");
  Write("b/.kestrivon.lock", "pid 77 in /srv/other\x01station\n");
  int fd = open((b + FOLDERLOCK_FILE_NAME).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  char other[FOLDERLOCK_OWNER_CHARS];
  EXPECT_EQ(FolderLockTake(b.c_str(), other, sizeof other), 1);
  EXPECT_STREQ(other, "pid 77 in /srv/other?station");
  close(fd);  // the other logger ended: the folder is free
  EXPECT_EQ(FolderLockTake(b.c_str(), other, sizeof other), 0);
  EXPECT_EQ(Read("b/.kestrivon.lock").rfind("pid " + std::to_string(getpid()) + " in ", 0), 0u);
}

TEST_F(FolderLockTest, AFolderThatCannotBeLockedIsNotRefused) {
  char other[FOLDERLOCK_OWNER_CHARS];
  EXPECT_EQ(FolderLockTake(Path("missing/").c_str(), other, sizeof other), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_EQ(FolderLockTake("", other, sizeof other), 0);
}

TEST_F(FolderLockTest, ARemovedLockFileIsTakenAgainAndAFolderNoLongerNamedIsReleased) {
  std::string c = Folder("c");
  SetText(Loggers[0].storagePaths[1], c.c_str());
  ASSERT_EQ(FolderLockTake(c.c_str(), nullptr, 0), 0);
  std::filesystem::remove(dir / "c" / FOLDERLOCK_FILE_NAME);
  EXPECT_EQ(FolderLockTake(c.c_str(), nullptr, 0), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "c" / FOLDERLOCK_FILE_NAME)) << "not taken again";
  EXPECT_FALSE(FreeForOthers(c));
  FolderLocksPrune();
  EXPECT_FALSE(FreeForOthers(c)) << "released while still named";
  Loggers[0].storagePaths[1][0] = '\0';
  FolderLocksPrune();
  EXPECT_TRUE(FreeForOthers(c));
}

}  // namespace
