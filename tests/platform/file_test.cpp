// Tests of the file layer on real files in a temporary folder.
#include "platform/file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Runs the file layer against real files in a folder made fresh for each fixture test. A test
// writes its input with the standard library, works on it through the layer's handles, and checks
// both the return values and what is left on disk, so a mistake in the layer cannot hide itself.
// The path and memory tests need no folder and stand outside the fixture. The free-space hook is
// the one process-wide setting changed here, and the fixture clears it.
class FileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so the template has to be a writable array. If it fails,
  // the fatal assertion keeps the test body from running without a folder.
  void SetUp() override {
    char tmpl[] = "/tmp/kv_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  // The folder is removed even when a test has failed, and the hook is cleared so that later
  // queries reach the real volume again.
  void TearDown() override {
    FileSetSysInfoHook(nullptr);
    fs::remove_all(dir);
  }
  std::string Path(const char* name) const { return dir + "/" + name; }
  // The stream is a temporary, so it is flushed and closed by the end of the statement and the
  // bytes are there for the next call.
  void Write(const char* name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string dir;
};

TEST_F(FileTest, OpenModes) {
  EXPECT_EQ(FileOpen(Path("missing").c_str(), FILE_READ), nullptr);
  EXPECT_EQ(FileOpen(dir.c_str(), FILE_READ), nullptr) << "a folder is not a file";
  Write("a", "hello");
  FileHandle* f = FileOpen(Path("a").c_str(), FILE_READWRITE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileSize(f), 5) << "read-write must not truncate";
  EXPECT_EQ(FileSeek(f, 0, FILE_SEEK_END), 5);
  // After the seek to the end this appends, which the later read of "hello!" confirms.
  EXPECT_EQ(FileWrite(f, "!", 1), 1);
  EXPECT_EQ(FileClose(f), 0);
  f = FileOpen(Path("a").c_str(), FILE_READ);
  // Zero-filled, so the six bytes read end in a NUL and can be compared as a string.
  char buf[16] = {};
  EXPECT_EQ(FileRead(f, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "hello!");
  // At the end of the file a read returns 0, not an error.
  EXPECT_EQ(FileRead(f, buf, sizeof buf), 0);
  // Either 0 or a negative value is accepted as a refusal.
  EXPECT_LT(FileWrite(f, "x", 1), 1) << "a read-only file takes no writes";
  FileClose(f);
  f = FileOpen(Path("a").c_str(), FILE_CREATE);
  EXPECT_EQ(FileSize(f), 0) << "create truncates";
  FileClose(f);
  f = FileOpen(Path("new").c_str(), FILE_READWRITE);
  EXPECT_NE(f, nullptr) << "read-write creates a missing file";
  FileClose(f);
  EXPECT_EQ(FileClose(nullptr), 0);
}

TEST_F(FileTest, SeekOrigins) {
  Write("s", std::string(1000, 'x'));
  FileHandle* f = FileOpen(Path("s").c_str(), FILE_READ);
  ASSERT_NE(f, nullptr);
  // A length of -1 sets no limit on the data. Seeks past the end stop at the end, while a plain
  // seek to before the start fails with -1. A seek from the data origin is held between the origin
  // and the smaller of data end and file end: with origin 128 and length 500, offset 600 counts as
  // 500 and gives 628. The INT64_MAX row would overflow if the origin were added before limiting.
  struct Case {
    int64_t origin, length;  // data origin setting
    int64_t start;           // position before the seek
    int64_t offset;
    int whence;
    int64_t expect;
  } cases[] = {
      {0, -1, 0, 10, FILE_SEEK_START, 10},
      {0, -1, 0, 2000, FILE_SEEK_START, 1000},  // past the end stops at the end
      {0, -1, 0, -1, FILE_SEEK_START, -1},
      {0, -1, 100, 50, FILE_SEEK_CURRENT, 150},
      {0, -1, 100, -200, FILE_SEEK_CURRENT, -1},
      {0, -1, 0, -10, FILE_SEEK_END, 990},
      {0, -1, 0, 10, FILE_SEEK_END, 1000},
      {128, -1, 0, 0, FILE_SEEK_DATA, 128},
      {128, -1, 0, 72, FILE_SEEK_DATA, 200},
      {128, -1, 0, 5000, FILE_SEEK_DATA, 1000},    // never past the end
      {128, 500, 0, 400, FILE_SEEK_DATA, 528},
      {128, 500, 0, 600, FILE_SEEK_DATA, 628},     // limited to the data length
      {128, 5000, 0, 4000, FILE_SEEK_DATA, 1000},  // length beyond the end: the end
      {128, -1, 0, -50, FILE_SEEK_DATA, 128},      // not before the origin
      {2000, -1, 0, 10, FILE_SEEK_DATA, 1000},     // origin beyond the end
      {128, -1, 0, INT64_MAX, FILE_SEEK_DATA, 1000},
      {0, -1, 0, 0, 5, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "origin " << c.origin << " len " << c.length << " offset "
                                    << c.offset << " whence " << c.whence);
    // One handle serves all rows, so the origin and length are set again each time.
    FileSetDataOrigin(f, c.origin, c.length);
    ASSERT_EQ(FileSeek(f, c.start, FILE_SEEK_START), c.start);
    EXPECT_EQ(FileSeek(f, c.offset, c.whence), c.expect);
    // On failure the position must still be the row's start.
    EXPECT_EQ(FilePos(f), c.expect < 0 ? c.start : c.expect) << "a failed seek moves nothing";
  }
  FileClose(f);
}

TEST_F(FileTest, ReadLines) {
  // The 'b' at index 5 shows which part of the line is returned: a buffer of 8 must hold
  // "aaaaaba", its first seven characters.
  std::string longLine(100000, 'a');
  longLine[5] = 'b';
  // The size includes the closing NUL, so size 4 gives three characters. What is left of a cut
  // line is skipped: "abcdefgh" yields "abc" and the next call goes on with "ij". NUL bytes in the
  // file are ordinary data.
  struct Case {
    const char* what;
    std::string bytes;
    int size;
    std::vector<std::string> lines;  // each as stored
  } cases[] = {
      {"plain", "one\ntwo\n", 128, {"one", "two"}},
      {"no final newline", "one\ntwo", 128, {"one", "two"}},
      {"empty file", "", 128, {}},
      {"empty lines", "\n\nx\n", 128, {"", "", "x"}},
      {"CR kept", "a\r\nb\r\n", 128, {"a\r", "b\r"}},
      {"cut to size", "abcdefgh\nij\n", 4, {"abc", "ij"}},
      {"long line skipped after cut", longLine + "\nnext\n", 8, {"aaaaaba", "next"}},
      {"long line kept whole", longLine + "\n", 200000, {longLine}},
      {"NUL bytes", std::string("a\0b\nc\0\0", 7), 128, {std::string("a\0b", 3), std::string("c\0\0", 3)}},
      {"only NULs", std::string(20000, '\0'), 16, {std::string(15, '\0')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("l", c.bytes);
    FileHandle* f = FileOpen(Path("l").c_str(), FILE_READ);
    ASSERT_NE(f, nullptr);
    std::vector<char> buf(static_cast<size_t>(c.size));
    std::vector<std::string> got;
    int n;
    // An empty line returns 0 and the end returns -1, so the loop must go on at 0.
    while ((n = FileReadLine(f, buf.data(), c.size)) >= 0) {
      ASSERT_LT(n, c.size);
      EXPECT_EQ(buf[static_cast<size_t>(n)], '\0');
      // Built from the returned length, since a string that stops at the first NUL would lose the
      // rest of such lines.
      got.emplace_back(buf.data(), static_cast<size_t>(n));
      // Ends the loop if the reader keeps returning lines at the end of the file.
      ASSERT_LT(got.size(), 100u) << "the reader does not stop";
    }
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(FileReadLine(f, buf.data(), c.size), -1) << "stays at the end";
    FileClose(f);
  }
}

TEST_F(FileTest, LineReadsMixWithReadsAndPositions) {
  Write("m", "first\nsecond\nthird\n");
  FileHandle* f = FileOpen(Path("m").c_str(), FILE_READWRITE);
  char buf[64];
  // The line feed is consumed but not counted: the length is 5 and the position 6.
  ASSERT_EQ(FileReadLine(f, buf, sizeof buf), 5);
  EXPECT_EQ(FilePos(f), 6) << "read-ahead must not show in the position";
  char raw[3] = {};
  EXPECT_EQ(FileRead(f, raw, 2), 2);
  EXPECT_EQ(std::string(raw, 2), "se");
  // The reads ended at position 8, so the X replaces the 'c' of "second".
  EXPECT_EQ(FileWrite(f, "X", 1), 1) << "writes land at the logical position";
  // Going back to the start also shows that the line reader does not serve old buffered bytes
  // after a write.
  ASSERT_EQ(FileSeek(f, 0, FILE_SEEK_START), 0);
  std::vector<std::string> lines;
  while (FileReadLine(f, buf, sizeof buf) >= 0) lines.emplace_back(buf);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "seXond", "third"}));
  FileClose(f);
}

TEST_F(FileTest, PrintFLongAndFormatted) {
  FileHandle* f = FileOpen(Path("p").c_str(), FILE_CREATE);
  std::string big(3000, 'z');
  // "42:" is 3 bytes, then 3000 and the line feed; with the 4 bytes of the next call the file has
  // 3008.
  EXPECT_EQ(FilePrintF(f, "%d:%s\n", 42, big.c_str()), 3 + 3000 + 1);
  EXPECT_EQ(FilePrintF(f, "%s", "100%"), 4) << "an argument with % is data";
  EXPECT_EQ(FileSize(f), 3008);
  EXPECT_EQ(FileSync(f), 0);
  FileClose(f);
}

TEST_F(FileTest, FindIgnoresCaseAndFolders) {
  // "PCM" has no dot before it and ".hidden.PCM" starts with one; neither may match "*.PCM", nor
  // may the folder of that kind made below.
  for (const char* n : {"20081212_10.PCM", "20081212_11.pcm", "20081212_12.Pcm", "notes.txt",
                        "PCM", ".hidden.PCM"})
    Write(n, "x");
  fs::create_directory(Path("dir.PCM"));
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"*.PCM", {"20081212_10.PCM", "20081212_11.pcm", "20081212_12.Pcm"}},
      {"*.pcm", {"20081212_10.PCM", "20081212_11.pcm", "20081212_12.Pcm"}},
      {"2008*_1?.pCm", {"20081212_10.PCM", "20081212_11.pcm", "20081212_12.Pcm"}},
      {"NOTES.TXT", {"notes.txt"}},
      {"*.wav", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    FileFind* ff = FileFindOpen(dir.c_str(), c.pattern, 0x10000);
    // A pattern that matches nothing still gives a valid search that ends at once; a missing
    // folder gives null.
    ASSERT_NE(ff, nullptr);
    std::vector<std::string> got;
    while (const char* n = FileFindNext(ff)) got.emplace_back(n);
    EXPECT_EQ(FileFindNext(ff), nullptr);
    FileFindClose(ff);
    // The comparison includes the order, so the names must come out sorted, whatever order the
    // folder lists them in.
    EXPECT_EQ(got, c.names);
  }
  EXPECT_EQ(FileFindOpen(Path("nowhere").c_str(), "*", 0), nullptr);
}

TEST_F(FileTest, FindSurvivesDeletionWhileScanning) {
  for (int i = 0; i < 50; i++) Write(("f" + std::to_string(i) + ".PCM").c_str(), "x");
  FileFind* ff = FileFindOpen(dir.c_str(), "*.PCM", 0);
  int seen = 0;
  // POSIX leaves open what a directory read returns for entries removed after it was opened, so a
  // scan that deletes as it goes must still meet all 50 files once.
  while (const char* n = FileFindNext(ff)) {
    EXPECT_EQ(FileDelete(dir.c_str(), n), 0) << n;
    seen++;
  }
  FileFindClose(ff);
  EXPECT_EQ(seen, 50);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(FileTest, LockOnlyForExistingFile) {
  EXPECT_EQ(FileLock(dir.c_str(), "20081212_10.PCM", 0x7000), nullptr);
  Write("20081212_10.PCM", "");
  FileLockHandle* l = FileLock(dir.c_str(), "20081212_10.PCM", 0x7000);
  ASSERT_NE(l, nullptr);
  // The trailing slash on the folder must lead to the same file.
  FileLockHandle* again = FileLock((dir + "/").c_str(), "20081212_10.PCM", 0x7000);
  EXPECT_NE(again, nullptr) << "a second look at the same file is granted too";
  FileUnLock(again);
  FileUnLock(l);
  fs::create_directory(Path("sub"));
  // A folder cannot be locked, although something exists under the name.
  EXPECT_EQ(FileLock(dir.c_str(), "sub", 0x7000), nullptr);
  EXPECT_FALSE(fs::exists(Path("missing"))) << "FileLock created nothing";
}

TEST_F(FileTest, DeleteAndRename) {
  Write("old", "1");
  Write("new", "22");
  // Renaming onto an existing name replaces that file: "old" then has the two bytes of "new".
  EXPECT_EQ(FileRename(Path("new").c_str(), Path("old").c_str()), 0);
  EXPECT_EQ(fs::file_size(Path("old")), 2u);
  EXPECT_FALSE(fs::exists(Path("new")));
  EXPECT_NE(FileRename(Path("new").c_str(), Path("old").c_str()), 0);
  EXPECT_EQ(FileDelete(dir.c_str(), "old"), 0);
  EXPECT_NE(FileDelete(dir.c_str(), "old"), 0);
  Write("plain", "");
  // With a null folder the name is taken as the whole path.
  EXPECT_EQ(FileDelete(nullptr, Path("plain").c_str()), 0);
}

// Stands in for the volume query. For "/bad" it fails before touching the output, so the caller's
// values can be checked afterwards.
static int FakeSysInfo(const char* folder, FileSysInfo* out) {
  if (std::string(folder) == "/bad") return 1;
  *out = {123456, 8, 512};
  return 0;
}

TEST_F(FileTest, MakeDirsMakesMissingParentsOnly) {
  Write("plain", "a file");
  // The rows build on each other: the second finds the folders made by the first, and the last
  // adds to the existing "a".
  struct Case {
    const char* path;
    int rc;
  } cases[] = {
      {"a/b/c", 0},       // two missing parents
      {"a/b/c/", 0},      // it exists now; a trailing slash changes nothing
      {"plain", 1},       // a file has the name
      {"plain/sub", 1},   // a file stands where a parent should be
      {"a//d", 0},        // a doubled slash is one separator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileMakeDirs(Path(c.path).c_str()), c.rc);
    if (c.rc == 0) {
      EXPECT_TRUE(fs::is_directory(Path(c.path)));
    }
  }
  EXPECT_EQ(FileMakeDirs(""), 1);
  EXPECT_EQ(FileMakeDirs(nullptr), 1);
}

TEST_F(FileTest, SysInfoRealAndHooked) {
  FileSysInfo info{};
  ASSERT_EQ(FileQuerySysInfo(dir.c_str(), &info), 0);
  // The product is the size of one allocation unit in bytes, and a zero would make any free space
  // come out as nothing.
  EXPECT_GT(info.sectorsPerUnit * info.bytesPerSector, 0u);
  fs::space_info sp = fs::space(dir);
  // Other programs write to the same volume meanwhile: agree within 256 MiB.
  double got = static_cast<double>(info.freeUnits) * info.sectorsPerUnit * info.bytesPerSector;
  EXPECT_NEAR(got, static_cast<double>(sp.available), 256.0 * 1024 * 1024);
  // Recognisable values, so that a partly filled result would show.
  FileSysInfo keep = {7, 7, 7};
  EXPECT_EQ(FileQuerySysInfo(Path("nowhere").c_str(), &keep), 1);
  EXPECT_EQ(keep.freeUnits, 7u) << "outputs unchanged on failure";

  FileSetSysInfoHook(FakeSysInfo);
  // "/x" need not exist, because the hook answers in place of the file system.
  ASSERT_EQ(FileQuerySysInfo("/x", &info), 0);
  EXPECT_EQ(info.freeUnits, 123456u);
  EXPECT_EQ(info.sectorsPerUnit, 8u);
  EXPECT_EQ(info.bytesPerSector, 512u);
  EXPECT_EQ(FileQuerySysInfo("/bad", &keep), 1);
  EXPECT_EQ(keep.freeUnits, 7u);
}

TEST_F(FileTest, LargeFileOffsets) {
  // A sparse file beyond 4 GiB: positions and sizes must not be cut to 32 bits.
  FileHandle* f = FileOpen(Path("big").c_str(), FILE_CREATE);
  ASSERT_NE(f, nullptr);
  // 5 GiB + 17 is 5368709137; cut to 32 bits it would be 1073741841, a plausible but wrong
  // position. The braces make the shift 64 bits wide.
  const int64_t far = (int64_t{5} << 30) + 17;
  std::error_code ec;
  // Setting the size makes the file long without writing 5 GiB of data.
  fs::resize_file(Path("big"), static_cast<uintmax_t>(far) + 1, ec);
  if (ec) GTEST_SKIP() << "the file system takes no sparse 5 GiB file";
  EXPECT_EQ(FileSize(f), far + 1);
  EXPECT_EQ(FileSeek(f, far, FILE_SEEK_START), far);
  // Overwrites the last byte, so the position moves to the end and the file does not grow.
  EXPECT_EQ(FileWrite(f, "y", 1), 1);
  EXPECT_EQ(FilePos(f), far + 1);
  FileSetDataOrigin(f, 1024, -1);
  // The offset counts from the data origin: 1024 + (far - 1024) is far again.
  EXPECT_EQ(FileSeek(f, far - 1024, FILE_SEEK_DATA), far);
  FileClose(f);
}

TEST(Mem, AllocZeroFilled) {
  auto* p = static_cast<unsigned char*>(MemAlloc(4096));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4096; i++) ASSERT_EQ(p[i], 0);
  MemFree(p);
  MemFree(nullptr);
  // A request for no bytes still gives a pointer that can be freed, so null keeps its meaning of
  // failure.
  void* z = MemAlloc(0);
  EXPECT_NE(z, nullptr);
  MemFree(z);
}

TEST(FilePath, JoinsWithExactlyOneSeparator) {
  // Slashes at the end of the folder shrink to one, the root keeps its own, and an empty or null
  // folder leaves the name alone.
  static const struct {
    const char* folder;
    const char* name;
    const char* want;
  } cases[] = {
      {"/data/audio", "x.PCM", "/data/audio/x.PCM"}, {"/data/audio/", "x.PCM", "/data/audio/x.PCM"},
      {"/data/audio//", "x.PCM", "/data/audio/x.PCM"}, {"/", "x.PCM", "/x.PCM"},
      {"", "x.PCM", "x.PCM"},                           {nullptr, "x.PCM", "x.PCM"},
      {"audio", "x.PCM", "audio/x.PCM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder ? c.folder : "(null)");
    char out[64];
    // The result is the length without the closing NUL.
    EXPECT_EQ(FilePathJoin(out, sizeof out, c.folder, c.name), (int)strlen(c.want));
    EXPECT_STREQ(out, c.want);
  }
  char small[8];
  EXPECT_EQ(FilePathJoin(small, sizeof small, "abc", "defg"), -1);  // "abc/defg" needs 9
  // When the path does not fit, the buffer is left as an empty string, not as a cut path that
  // could name another file.
  EXPECT_STREQ(small, "");
  // "abc/def" and its NUL fill the 8 bytes exactly.
  EXPECT_EQ(FilePathJoin(small, sizeof small, "abc", "def"), 7);
}

// Only regular files open, and nothing waits: a FIFO would hold a blocking open for ever, so
// each open runs in a child that is stopped if it is not back within two seconds.
TEST_F(FileTest, OnlyRegularFilesOpenAndNothingBlocks) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  fs::create_directory(Path("folder"));
  Write("plain", "x");
  const struct {
    const char* name;
    int mode;
    bool opens;
  } cases[] = {{"fifo", FILE_READ, false},     {"fifo", FILE_READWRITE, false},
               {"fifo", FILE_CREATE, false},   {"folder", FILE_READ, false},
               {"folder", FILE_CREATE, false}, {"plain", FILE_READ, true},
               {"plain", FILE_READWRITE, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
    std::string path = Path(c.name);
    // The path was built before the fork, so the child has little to do besides the open itself.
    pid_t pid = fork();
    if (pid == 0) {
      FileHandle* f = FileOpen(path.c_str(), c.mode);
      // _exit skips the exit handlers and buffers inherited from the test program, whose output
      // would otherwise appear twice. The codes 10 and 20 stand apart from the usual 0 and 1.
      _exit(f != nullptr ? 10 : 20);
    }
    int status = 0;
    // 200 waits of 10 ms make the two seconds. waitpid returns 0 while the child runs and stops
    // the loop once it has collected it.
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; i++) usleep(10000);
    // A child already collected above gives -1 here and leaves its status alone; 0 means it is
    // still inside the open.
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      // Collects the killed child, so that it does not remain as a zombie.
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the open blocked";
      continue;
    }
    // A child ended by a signal has no exit code worth comparing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.opens ? 10 : 20);
  }
  EXPECT_EQ(FileKindOf(Path("fifo").c_str()), FILE_KIND_OTHER);
  EXPECT_EQ(FileKindOf(Path("folder").c_str()), FILE_KIND_FOLDER);
  EXPECT_EQ(FileKindOf(Path("plain").c_str()), FILE_KIND_REGULAR);
  EXPECT_EQ(FileKindOf(Path("missing").c_str()), FILE_KIND_NONE);
}

// Growing adds zeros at once, as a hole that takes no room, and leaves the position at the end;
// a handle that cannot write leaves the file as it was.
TEST_F(FileTest, GrowAddsZerosWithoutWritingThem) {
  Write("g.bin", "0123456789");
  FileHandle* f = FileOpen(Path("g.bin").c_str(), FILE_READWRITE);
  ASSERT_NE(f, nullptr);
  // 256 MiB, large enough that zeros really written out would stand far above the 1 MiB limit on
  // disk use below.
  const int64_t grow = int64_t(256) << 20;
  ASSERT_EQ(FileGrow(f, grow), 0);
  EXPECT_EQ(FilePos(f), 10 + grow);
  EXPECT_EQ(FileWrite(f, "x", 1), 1);
  // Three bytes before the end of the grown part, so the read takes in three of the zeros and the
  // byte written after them.
  EXPECT_EQ(FileSeek(f, 10 + grow - 3, FILE_SEEK_START), 10 + grow - 3);
  char tail[4] = {};
  EXPECT_EQ(FileRead(f, tail, 4), 4);
  // The length is given because the text begins with NUL bytes.
  EXPECT_EQ(std::string(tail, 4), std::string("\0\0\0x", 4));
  FileClose(f);
  struct stat st;
  ASSERT_EQ(stat(Path("g.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 11 + grow);
  // st_blocks counts 512-byte units of space really in use, whereas st_size counts the hole as
  // well.
  EXPECT_LT(int64_t(st.st_blocks) * 512, int64_t(1) << 20) << "the zeros were written out";

  FileHandle* ro = FileOpen(Path("g.bin").c_str(), FILE_READ);
  EXPECT_EQ(FileGrow(ro, 100), 1);
  FileClose(ro);
  EXPECT_EQ(fs::file_size(Path("g.bin")), uintmax_t(11 + grow));
  EXPECT_EQ(FileGrow(nullptr, 1), 1);
}

// What the hour-file store looks at under a running logger: is the open file still the one at
// its path, is a name a link, may a file be written. Writes never go through a link.
TEST_F(FileTest, IdentityLinksAndWritability) {
  Write("a", "hello");
  Write("ro", "kept");
  ASSERT_EQ(chmod(Path("ro").c_str(), 0444), 0);
  ASSERT_EQ(symlink(Path("a").c_str(), Path("link").c_str()), 0);
  // The target does not exist, so an open for writing that followed this link would create it.
  ASSERT_EQ(symlink(Path("none").c_str(), Path("dangling").c_str()), 0);
  // The empty name gives the path of the folder itself, which is neither a link nor a writable
  // file.
  struct Case {
    const char* name;
    bool link;
    bool writable;  // as root, file modes do not stop it
  } cases[] = {{"a", false, true},       {"ro", false, geteuid() == 0}, {"link", true, false},
               {"dangling", true, false}, {"none", false, false},       {"", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileIsLink(Path(c.name).c_str()), c.link);
    EXPECT_EQ(FileWritable(Path(c.name).c_str()), c.writable);
  }
  // Both writing modes must refuse a link, whether or not its target exists.
  for (int mode : {FILE_READWRITE, FILE_CREATE}) {
    EXPECT_EQ(FileOpen(Path("link").c_str(), mode), nullptr) << mode;
    EXPECT_EQ(FileOpen(Path("dangling").c_str(), mode), nullptr) << mode;
  }
  EXPECT_FALSE(FileExists(Path("none").c_str())) << "a write through the dangling link";
  FileHandle* through = FileOpen(Path("link").c_str(), FILE_READ);
  EXPECT_NE(through, nullptr) << "reading may follow a link";
  FileClose(through);

  FileHandle* f = FileOpen(Path("a").c_str(), FILE_READWRITE);
  ASSERT_NE(f, nullptr);
  // The comparison is about the file and not its name, so the answer changes below as names are
  // moved while f stays open.
  EXPECT_TRUE(FileStillAt(f, Path("a").c_str()));
  EXPECT_FALSE(FileStillAt(f, Path("link").c_str())) << "the link itself is another file";
  ASSERT_EQ(rename(Path("a").c_str(), Path("b").c_str()), 0);
  EXPECT_FALSE(FileStillAt(f, Path("a").c_str())) << "renamed away";
  // Puts a different file under the old name. The first one still exists and is held open by f, so
  // the system cannot give the new file the same identity.
  Write("a", "other");
  EXPECT_FALSE(FileStillAt(f, Path("a").c_str())) << "replaced";
  EXPECT_TRUE(FileStillAt(f, Path("b").c_str()));
  // The open handle keeps the file's data alive, but no path leads to it any more.
  ASSERT_EQ(unlink(Path("b").c_str()), 0);
  EXPECT_FALSE(FileStillAt(f, Path("b").c_str())) << "removed";
  FileClose(f);
  EXPECT_FALSE(FileStillAt(nullptr, Path("a").c_str()));
}

// Only the temporaries FileCreateTemp names, as regular files, whose writer is gone are swept.
TEST_F(FileTest, TempSweepRemovesOnlyStaleTemporaries) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);  // its number now names no process
  const std::string dead = std::to_string(gone), alive = std::to_string(getppid());
  ASSERT_EQ(mkdir(Path(("d.tmp-" + dead + "-1").c_str()).c_str(), 0755), 0);
  ASSERT_EQ(symlink(Path("kept").c_str(), Path(("l.wav.tmp-" + dead + "-2").c_str()).c_str()), 0);
  struct Case {
    std::string name;
    bool swept;
  } cases[] = {
      {"20260703_1000.wav.tmp-" + dead + "-0", true},  // a killed export
      {"kestrivon.dat.tmp-" + dead + "-17", true},     // a killed save
      {"a.tmp-1-2.tmp-" + dead + "-3", true},          // the last tag counts
      {"b.wav.tmp-" + alive + "-0", false},            // its writer still runs
      {".tmp-" + dead + "-0", false},                  // no name before the tag
      {"c.wav.tmp-" + dead + "-", false},
      {"c.wav.tmp-" + dead + "-0x", false},
      {"c.wav.tmp-" + dead, false},
      {"c.wav.tmp-x-0", false},
      {"c.wav.tmp-0-0", false},
      {"notes.tmp", false},
      {"c.wav", false},
  };
  for (const Case& c : cases) Write(c.name.c_str(), "x");
  std::vector<std::string> removed;
  static std::vector<std::string>* Seen;
  Seen = &removed;
  EXPECT_EQ(FileTempSweep(dir.c_str(), [](const char* path, long) { Seen->push_back(path); }), 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExists(Path(c.name.c_str()).c_str()), !c.swept);
    EXPECT_EQ(std::count(removed.begin(), removed.end(), Path(c.name.c_str())), c.swept ? 1 : 0);
  }
  EXPECT_TRUE(fs::is_directory(Path(("d.tmp-" + dead + "-1").c_str()))) << "a folder is never removed";
  EXPECT_TRUE(FileIsLink(Path(("l.wav.tmp-" + dead + "-2").c_str()).c_str())) << "nor a link";
  EXPECT_EQ(FileTempSweep(Path("missing").c_str(), nullptr), 0);
}

// A file from elsewhere: its sparse copy is filled by the source just before each read, only
// where read, and a fill that fails fails the read.
struct FakeSource {
  std::string data;                              // the whole file as the elsewhere has it
  int wfd = -1;                                  // the sparse copy
  std::vector<std::pair<int64_t, int64_t>> fills;  // what was asked for
  bool down = false;
  int closed = 0;
};
FakeSource* Elsewhere = nullptr;

int FakeFill(void* user, int64_t offset, int64_t n) {
  auto* s = static_cast<FakeSource*>(user);
  s->fills.push_back({offset, n});
  if (s->down) return 1;
  return pwrite(s->wfd, s->data.data() + offset, size_t(n), offset) == n ? 0 : 1;
}
void FakeDone(void* user) { static_cast<FakeSource*>(user)->closed++; }
int FakeOpen(const char* path, FileSource* out) {
  if (!Elsewhere || strstr(path, "elsewhere/") == nullptr) return 1;
  int fd = open(("/proc/self/fd/" + std::to_string(Elsewhere->wfd)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  *out = FileSource{fd, FakeFill, FakeDone, Elsewhere};
  return 0;
}

TEST_F(FileTest, AFileFromElsewhereIsReadWhereItIsRead) {
  FakeSource s;
  for (int i = 0; i < 100000; i++) s.data += char('a' + i % 23);
  s.data += "\nlast line\n";
  s.wfd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(s.wfd, 0);
  ASSERT_EQ(ftruncate(s.wfd, off_t(s.data.size())), 0);
  Elsewhere = &s;
  FileSourceSet(FakeOpen);
  EXPECT_EQ(FileOpen((dir + "/nowhere/x").c_str(), FILE_READ), nullptr) << "not the source's";
  EXPECT_EQ(FileOpen((dir + "/elsewhere/x").c_str(), FILE_READWRITE), nullptr) << "read only";
  FileHandle* f = FileOpen((dir + "/elsewhere/x").c_str(), FILE_READ);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileSize(f), int64_t(s.data.size()));
  char buf[64];
  ASSERT_EQ(FileSeek(f, 50000, FILE_SEEK_START), 50000);
  ASSERT_EQ(FileRead(f, buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), s.data.substr(50000, 10));
  ASSERT_EQ(s.fills.size(), 1u);
  EXPECT_EQ(s.fills[0], std::make_pair(int64_t(50000), int64_t(10)));
  // A read past the end asks only for what there is; a line is read through the source too.
  ASSERT_EQ(FileSeek(f, int64_t(s.data.size()) - 10, FILE_SEEK_START), int64_t(s.data.size()) - 10);
  char line[32];
  EXPECT_EQ(FileReadLine(f, line, sizeof line), 9);
  EXPECT_STREQ(line, "last line");
  EXPECT_EQ(s.fills.back(), std::make_pair(int64_t(s.data.size()) - 10, int64_t(10)));
  s.down = true;
  ASSERT_EQ(FileSeek(f, 0, FILE_SEEK_START), 0);
  EXPECT_EQ(FileRead(f, buf, 10), -1) << "bytes that could not be had are not read as zeros";
  EXPECT_EQ(FileClose(f), 0);
  EXPECT_EQ(s.closed, 1);
  FileSourceSet(nullptr);
  Elsewhere = nullptr;
  close(s.wfd);
}
