// Byte ranges of the audio answers.
#include "web/audio.h"

#include <gtest/gtest.h>

namespace {

TEST(WebAudio, RangeCases) {
  struct Case {
    const char* range;
    int64_t size;
    int rc;
    int64_t first, last;
  };
  const Case cases[] = {
      {"bytes=0-99", 1000, 0, 0, 99},
      {"bytes=100-", 1000, 0, 100, 999},
      {"bytes=-100", 1000, 0, 900, 999},
      {"bytes=-5000", 1000, 0, 0, 999},      // more than there is: all of it
      {"bytes=990-5000", 1000, 0, 990, 999},  // the end is cut to the size
      {"bytes=999-999", 1000, 0, 999, 999},
      {"bytes=1000-", 1000, 2, 0, 0},         // past the end: 416
      {"bytes=5000-6000", 1000, 2, 0, 0},
      {"bytes=-0", 1000, 2, 0, 0},
      {"bytes=5-1", 1000, 1, 0, 0},           // unusable: the whole body
      {"bytes=0-1,5-6", 1000, 1, 0, 0},
      {"bytes=-", 1000, 1, 0, 0},
      {"bytes=a-b", 1000, 1, 0, 0},
      {"bytes= 0-1", 1000, 1, 0, 0},
      {"items=0-1", 1000, 1, 0, 0},
      {"bytes=99999999999999999999-", 1000, 1, 0, 0},
      {"bytes=0-99999999999999999999", 1000, 1, 0, 0},
      {"", 1000, 1, 0, 0},
      {"bytes=0-1", 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    int64_t first = -7, last = -7;
    int rc = WebRangeParse(c.range, c.size, &first, &last);
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(last, c.last);
    }
  }
}

}  // namespace
