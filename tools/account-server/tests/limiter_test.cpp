// The sign-in limiter on an explicit clock: its locks last minutes to hours.
#include "limiter.h"

#include <gtest/gtest.h>

using namespace accountsrv;

namespace {

void fail(SignInLimiter& l, const std::string& key, int times, int64_t at) {
  for (int i = 0; i < times; i++) {
    ASSERT_EQ(l.begin(key, at).kind, Admission::go);
    l.finish(key, Outcome::failed, at);
  }
}

TEST(SignInLimiter, EachLockLastsTwiceAsLongUpToTheCap) {
  SignInLimiter l;  // 5 failures per lock, 60 s doubling up to an hour
  int64_t t = 1000;
  fail(l, "eve", 4, t);
  EXPECT_EQ(l.lockedFor("eve", t), 0);
  fail(l, "eve", 1, t);
  EXPECT_EQ(l.lockedFor("eve", t), 60);
  Admission refused = l.begin("eve", t + 10);
  EXPECT_EQ(refused.kind, Admission::locked);
  EXPECT_EQ(refused.waitSec, 50);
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
  ASSERT_EQ(l.begin("a", 180).kind, Admission::go);
  l.finish("a", Outcome::succeeded, 180);
  fail(l, "a", 5, 181);
  EXPECT_EQ(l.lockedFor("a", 181), 60);

  fail(l, "b", 5, 0);
  fail(l, "b", 4, 60);
  // 15 quiet minutes after the lock ended: the earlier failures are forgotten.
  fail(l, "b", 4, 60 + 900);
  EXPECT_EQ(l.lockedFor("b", 960), 0);
  fail(l, "b", 1, 960);
  EXPECT_EQ(l.lockedFor("b", 960), 60);
}

TEST(SignInLimiter, OneAttemptPerNameAtATime) {
  SignInLimiter l;
  ASSERT_EQ(l.begin("x", 0).kind, Admission::go);
  EXPECT_EQ(l.begin("x", 0).kind, Admission::busy);
  EXPECT_EQ(l.begin("y", 0).kind, Admission::go);
  // An undecided attempt frees the name and counts nothing.
  l.finish("x", Outcome::undecided, 0);
  fail(l, "x", 4, 0);
  EXPECT_EQ(l.lockedFor("x", 0), 0);
}

}  // namespace
