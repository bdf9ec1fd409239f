// The whole-file rewrite of the configuration and the event log: what stands next to the file
// (a planted link or file under a temporary's name) is never written through or replaced, and
// the file keeps its permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "store/store_fixture.h"

namespace {

class TextFileTest : public StoreTest {
 protected:
  int ModeOf(const std::string& name) const {
    struct stat st;
    return stat(Path(name).c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  }
  // The names in the folder other than the ones given.
  std::vector<std::string> Others(std::initializer_list<std::string> known) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
    }
    return out;
  }
};

// Links and files planted under the temporary names a rewrite might use.
TEST_F(TextFileTest, PlantedNamesNextToTheFileAreLeftAlone) {
  Write("victim", "precious");
  Write("k.dat", "old");
  std::string pid = std::to_string(getpid());
  struct Plant {
    const char* name;
    bool link;
  } plants[] = {{"k.dat.tmp", true}, {"k.dat.tmp-", true}, {"k.dat.tmp.1", false}};
  for (const Plant& p : plants) {
    if (p.link) {
      ASSERT_EQ(symlink(Path("victim").c_str(), Path(p.name).c_str()), 0);
    } else {
      Write(p.name, "planted");
    }
  }
  for (int i = 0; i < 3; i++) {
    std::string data = "new " + std::to_string(i);
    ASSERT_EQ(TextFileReplace(Path("k.dat").c_str(), data.data(), data.size()), 0);
    EXPECT_EQ(Read("k.dat"), data);
  }
  EXPECT_EQ(Read("victim"), "precious");
  EXPECT_EQ(Read("k.dat.tmp.1"), "planted");
  for (const Plant& p : plants) {
    struct stat st;
    ASSERT_EQ(lstat(Path(p.name).c_str(), &st), 0) << p.name;
    EXPECT_EQ(S_ISLNK(st.st_mode), p.link) << p.name;
  }
  EXPECT_TRUE(Others({"victim", "k.dat", "k.dat.tmp", "k.dat.tmp-", "k.dat.tmp.1"}).empty());
}

// The rewrite keeps the mode the operator gave the file; a new file gets what the umask allows.
TEST_F(TextFileTest, ModeIsKeptOrFollowsTheUmask) {
  struct Case {
    int before;  // -1: no file yet
    mode_t umask;
    int after;
  } cases[] = {{0600, 022, 0600}, {0640, 077, 0640}, {0604, 0, 0604},
               {-1, 027, 0640}, {-1, 022, 0644}, {-1, 077, 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.before << " umask " << c.umask);
    std::filesystem::remove(Path("k.cfg"));
    if (c.before >= 0) {
      Write("k.cfg", "old");
      ASSERT_EQ(chmod(Path("k.cfg").c_str(), mode_t(c.before)), 0);
    }
    mode_t saved = umask(c.umask);
    int rc = TextFileReplace(Path("k.cfg").c_str(), "data", 4);
    umask(saved);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ModeOf("k.cfg"), c.after);
    EXPECT_TRUE(Others({"k.cfg"}).empty());
  }
}

}  // namespace
