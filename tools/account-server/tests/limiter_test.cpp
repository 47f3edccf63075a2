// The sign-in lock rules on an explicit clock: its locks last minutes to hours.
#include "limiter.h"

#include <gtest/gtest.h>

using namespace accountsrv;

namespace {

const LimiterPolicy kPolicy;  // 5 failures per lock, 60 s doubling up to an hour

void fail(Counter& c, int times, int64_t at) {
  for (int i = 0; i < times; i++) {
    ASSERT_EQ(admit(c, at, kPolicy).kind, Admission::go);
    settle(c, Outcome::failed, at, kPolicy);
  }
}

TEST(SignInLimiter, EachLockLastsTwiceAsLongUpToTheCap) {
  Counter eve;
  int64_t t = 1000;
  fail(eve, 4, t);
  EXPECT_EQ(lockedFor(eve, t), 0);
  fail(eve, 1, t);
  EXPECT_EQ(lockedFor(eve, t), 60);
  Admission refused = admit(eve, t + 10, kPolicy);
  EXPECT_EQ(refused.kind, Admission::locked);
  EXPECT_EQ(refused.waitSec, 50);
  EXPECT_EQ(lockedFor(eve, t + 59), 1);
  for (int64_t expected : {120, 240, 480, 960, 1920, 3600, 3600}) {
    t += lockedFor(eve, t);
    EXPECT_EQ(lockedFor(eve, t), 0);
    fail(eve, 5, t);
    EXPECT_EQ(lockedFor(eve, t), expected);
  }
}

TEST(SignInLimiter, SuccessOrAQuietSpellStartsAfresh) {
  Counter a;
  fail(a, 5, 0);
  fail(a, 5, 60);  // second lock: 120 s, ends at 180
  EXPECT_EQ(lockedFor(a, 60), 120);
  ASSERT_EQ(admit(a, 180, kPolicy).kind, Admission::go);
  settle(a, Outcome::succeeded, 180, kPolicy);
  fail(a, 5, 181);
  EXPECT_EQ(lockedFor(a, 181), 60);

  Counter b;
  fail(b, 5, 0);
  fail(b, 4, 60);
  // 15 quiet minutes after the lock ended: the earlier failures are forgotten.
  fail(b, 4, 60 + 900);
  EXPECT_EQ(lockedFor(b, 960), 0);
  fail(b, 1, 960);
  EXPECT_EQ(lockedFor(b, 960), 60);
}

TEST(SignInLimiter, OneAttemptPerNameAtATimeUntilItsLeaseEnds) {
  Counter x;
  ASSERT_EQ(admit(x, 0, kPolicy).kind, Admission::go);
  EXPECT_EQ(admit(x, 0, kPolicy).kind, Admission::busy);
  // An instance that died mid-attempt holds the name only so long.
  EXPECT_EQ(admit(x, kPolicy.attemptSec - 1, kPolicy).kind, Admission::busy);
  ASSERT_EQ(admit(x, kPolicy.attemptSec, kPolicy).kind, Admission::go);
  // An undecided attempt frees the name and counts nothing.
  settle(x, Outcome::undecided, kPolicy.attemptSec, kPolicy);
  fail(x, 4, kPolicy.attemptSec);
  EXPECT_EQ(lockedFor(x, kPolicy.attemptSec), 0);
}

}  // namespace
