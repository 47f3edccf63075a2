// The sign-in limiter on an explicit clock: its locks last minutes to hours.
#include "limiter.h"

#include <gtest/gtest.h>

using accountsrv::SignInLimiter;

namespace {

void fail(SignInLimiter& l, const std::string& key, int times, int64_t at) {
  for (int i = 0; i < times; i++) l.failure(key, at);
}

TEST(SignInLimiter, EachLockLastsTwiceAsLongUpToTheCap) {
  SignInLimiter l;  // 5 failures per lock, 60 s doubling up to an hour
  int64_t t = 1000;
  fail(l, "eve", 4, t);
  EXPECT_EQ(l.lockedFor("eve", t), 0);
  l.failure("eve", t);
  EXPECT_EQ(l.lockedFor("eve", t), 60);
  EXPECT_EQ(l.lockedFor("eve", t + 59), 1);
  EXPECT_EQ(l.lockedFor("other", t), 0);
  for (int64_t expected : {120, 240, 480, 960, 1920, 3600, 3600}) {
    t += l.lockedFor("eve", t);
    EXPECT_EQ(l.lockedFor("eve", t), 0);
    fail(l, "eve", 5, t);
    EXPECT_EQ(l.lockedFor("eve", t), expected);
  }
}

TEST(SignInLimiter, SuccessOrAQuietSpellStartsAfresh) {
  SignInLimiter l;
  fail(l, "a", 5, 0);
  fail(l, "a", 5, 60);  // second lock: 120 s, ends at 180
  EXPECT_EQ(l.lockedFor("a", 60), 120);
  l.success("a");
  fail(l, "a", 5, 61);
  EXPECT_EQ(l.lockedFor("a", 61), 60);

  fail(l, "b", 5, 0);
  fail(l, "b", 4, 60);
  // 15 quiet minutes after the lock ended: the earlier failures are forgotten.
  fail(l, "b", 4, 60 + 900);
  EXPECT_EQ(l.lockedFor("b", 960), 0);
  l.failure("b", 960);
  EXPECT_EQ(l.lockedFor("b", 960), 60);
}

}  // namespace
