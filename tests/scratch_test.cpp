// The stream that stands in where the scratch file has none: as on a stream that never
// opened, every call on it fails at once and changes nothing, and so does its close.
#include <gtest/gtest.h>

#include <cerrno>

#include "scratch.h"

namespace {

TEST(failing_stream, fails_every_call_and_the_close_that_follows) {
  // Nothing has been created, so a reopen hands out the failing stream.
  FILE* fp = scratch_reopen("r");
  ASSERT_NE(fp, nullptr);
  char s[100] = "1234\n";
  int i1 = 15;
  EXPECT_EQ(fputs(s, fp), EOF);
  EXPECT_EQ(fgets(s, 9, fp), nullptr);
  EXPECT_LT(fprintf(fp, "%d\n", 7), 0);
  EXPECT_EQ(fscanf(fp, "%d", &i1), EOF);
  EXPECT_STREQ(s, "1234\n");
  EXPECT_EQ(i1, 15);
  errno = 0;
  EXPECT_EQ(fclose(fp), EOF);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
