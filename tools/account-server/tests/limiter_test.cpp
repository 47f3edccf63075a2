// The sign-in lock rules on an explicit clock: its locks last minutes to hours.
#include "limiter.h"

#include <gtest/gtest.h>

#include <map>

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

// ---- sources, places and buckets ----

namespace {

TEST(SignInLimiter, BucketsGiveTheirHourAtOnceThenOneUnitAtATime) {
  struct Case {
    int64_t perHour;
    int64_t waitAfterAll;  // once every unit is taken at one instant
    int unitsThen;         // back after that wait (whole seconds: two of half a second)
  };
  for (const Case& c : {Case{1, 3600, 1}, Case{5, 720, 1}, Case{10, 360, 1}, Case{3600, 1, 1}, Case{7200, 1, 2}}) {
    Bucket b{c.perHour};
    Counter k;
    int64_t t = 5000;
    for (int64_t i = 0; i < c.perHour; i++) {
      ASSERT_EQ(bucketWait(k, t, b), 0) << c.perHour << " unit " << i;
      bucketTake(k, t, b);
    }
    EXPECT_EQ(bucketWait(k, t, b), c.waitAfterAll) << c.perHour;
    // The wait is the time to the next unit: so many then, and no more.
    t += bucketWait(k, t, b);
    for (int i = 0; i < c.unitsThen; i++) {
      ASSERT_EQ(bucketWait(k, t, b), 0) << c.perHour;
      bucketTake(k, t, b);
    }
    EXPECT_GT(bucketWait(k, t, b), 0) << c.perHour;
    // A quiet hour fills it again.
    EXPECT_EQ(bucketWait(k, t + 3600, b), 0) << c.perHour;
  }
  Counter free;
  for (int i = 0; i < 100; i++) bucketTake(free, 0, Bucket{0});
  EXPECT_EQ(bucketWait(free, 0, Bucket{0}), 0);
  EXPECT_EQ(free, Counter{});
}

// Sign-ins on an explicit clock against counters kept as the store keeps
// them, by name, place and source.
class Counters {
 public:
  explicit Counters(LimiterPolicy p) : p_(p) {}
  // One attempt: what admitSignIn said, settled with `outcome` when it went.
  Admission attempt(const std::string& name, const std::string& source, Outcome outcome, int64_t at) {
    SignInCounters c{byKey_["name:" + name], byKey_["place:" + name + "@" + source], byKey_["source:" + source],
                     byKey_["all"]};
    Admission a = admitSignIn(c, at, p_);
    if (a.kind == Admission::go) settleSignIn(c, a, outcome, at, p_);
    return a;
  }
  void registered(const std::string& name, const std::string& source, int64_t at) {
    rememberPlace(byKey_["place:" + name + "@" + source], at, p_);
  }

 private:
  LimiterPolicy p_;
  std::map<std::string, Counter> byKey_;
};

constexpr Outcome kRight = Outcome::succeeded, kWrong = Outcome::failed;

struct Step {
  int64_t at;
  std::string name;  // a '#' in it: a new name for each attempt
  std::string source;
  Outcome outcome;
  Admission::Kind expect;
  int times = 1;
  int64_t wait = -1;  // checked when set
};

struct Scenario {
  const char* what;
  std::vector<Step> steps;
};

// Small buckets keep the tables short; the rest is the default policy.
LimiterPolicy smallBuckets() {
  LimiterPolicy p;
  p.sourceSignIns = Bucket{20};
  p.allSignIns = Bucket{40};
  return p;
}

void play(const Scenario& s, const LimiterPolicy& p = smallBuckets()) {
  Counters c(p);
  c.registered("owner", "home", 0);
  c.registered("other", "home", 0);
  int stepNo = 0;
  for (const Step& st : s.steps) {
    stepNo++;
    for (int i = 0; i < st.times; i++) {
      std::string name = st.name;
      if (auto hash = name.find('#'); hash != std::string::npos)
        name.replace(hash, 1, std::to_string(stepNo) + "_" + std::to_string(i));
      Admission a = c.attempt(name, st.source, st.outcome, st.at);
      ASSERT_EQ(a.kind, st.expect) << s.what << ", step " << stepNo << ", attempt " << i + 1;
      if (st.wait >= 0) {
        EXPECT_EQ(a.waitSec, st.wait) << s.what << ", step " << stepNo;
      }
    }
  }
}

const auto go = Admission::go, locked = Admission::locked, busy = Admission::busy, throttled = Admission::throttled;

TEST(SignInLimiter, AStrangersGuessesLockStrangersOutButNotTheOwnerAtHome) {
  const int64_t day = 86400;
  std::vector<Scenario> table = {
      {"five wrong guesses from afar lock the name for every stranger",
       {{10, "owner", "cafe", kWrong, go, 5},
        {11, "owner", "cafe", kRight, locked, 1, 59},
        {11, "owner", "elsewhere", kRight, locked, 1, 59},
        {12, "owner", "home", kRight, go},
        // the owner's sign-in leaves the strangers' lock as it was
        {13, "owner", "cafe", kRight, locked, 1, 57},
        {70, "owner", "cafe", kWrong, go, 5},
        {71, "owner", "cafe", kWrong, locked, 1, 119}}},
      {"a known place's own failures lock that place alone",
       {{10, "owner", "home", kWrong, go, 5},
        {11, "owner", "home", kRight, locked, 1, 59},
        {11, "owner", "cafe", kRight, go},
        {71, "owner", "home", kRight, go},
        {72, "owner", "home", kWrong, go, 4},
        {72, "owner", "home", kRight, go}}},
      {"a sign-in from a new place makes it known",
       {{10, "owner", "office", kRight, go},
        {20, "owner", "cafe", kWrong, go, 5},
        {21, "owner", "office", kRight, go},
        {21, "owner", "cafe", kRight, locked}}},
      {"a place is known for 30 days after its last sign-in",
       {{10, "owner", "cafe", kWrong, go, 5},
        {20, "owner", "home", kRight, go},
        {20 + 30 * day - 1, "owner", "cafe", kWrong, go, 5},
        {20 + 30 * day - 1, "owner", "home", kRight, go},
        {20 + 60 * day - 1, "owner", "cafe", kWrong, go, 5},
        {20 + 60 * day, "owner", "home", kRight, locked}}},
      {"ten failures from one source lock it for strangers, whichever the names",
       {{10, "ghost1", "cafe", kWrong, go, 4},
        {10, "ghost2", "cafe", kWrong, go, 4},
        {10, "other", "cafe", kWrong, go},
        {10, "owner", "cafe", kRight, go},  // a success wipes none of them
        {10, "ghost3", "cafe", kWrong, go},
        {11, "ghost4", "cafe", kRight, locked, 1, 59},
        {11, "ghost4", "library", kWrong, go},
        // the names the source is known to still go
        {12, "owner", "cafe", kRight, go}}},
  };
  for (const auto& s : table) play(s);
}

TEST(SignInLimiter, StrangersDrawOnABucketPerSourceAndOneForAll) {
  std::vector<Scenario> table = {
      {"one password over many names from one source: twenty go, then one every three minutes",
       {{10, "name#", "sprayer", kRight, go, 20},
        {11, "more", "sprayer", kRight, throttled, 1, 179},
        {190, "more", "sprayer", kRight, go},
        {190, "again", "sprayer", kRight, throttled, 1, 180},
        // a known place draws on no bucket
        {190, "owner", "home", kRight, go, 3}}},
      {"forty from all sources together, however many sources",
       {{10, "a#", "s1", kRight, go, 20},
        {10, "b#", "s2", kRight, go, 19},
        {10, "c", "s3", kRight, go},
        {10, "d", "s4", kRight, throttled, 1, 90},
        {10, "owner", "home", kRight, go}}},
      {"refused attempts use up nothing",
       {{10, "owner", "sprayer", kWrong, go, 5},
        {10, "owner", "sprayer", kWrong, locked, 30},
        {10, "x#", "sprayer", kRight, go, 15},
        {11, "y", "sprayer", kRight, throttled}}},
  };
  for (const auto& s : table) play(s);
}

TEST(SignInLimiter, AKnownPlaceStillTakesItsTurnOnTheName) {
  LimiterPolicy p;
  Counter name, place, elsewhere, source, all;
  rememberPlace(place, 0, p);
  SignInCounters c{name, place, source, all}, fromElsewhere{name, elsewhere, source, all};
  Admission stranger = admitSignIn(fromElsewhere, 10, p);
  ASSERT_EQ(stranger.kind, Admission::go);
  // While a stranger's attempt runs, the owner waits for it, as guesses in
  // parallel from the owner's place would.
  EXPECT_EQ(admitSignIn(c, 10, p).kind, Admission::busy);
  settleSignIn(fromElsewhere, stranger, Outcome::failed, 10, p);
  Admission owner = admitSignIn(c, 10, p);
  ASSERT_EQ(owner.kind, Admission::go);
  EXPECT_TRUE(owner.known);
  EXPECT_EQ(admitSignIn(c, 10, p).kind, Admission::busy);
  settleSignIn(c, owner, Outcome::undecided, 10, p);
  EXPECT_EQ(admitSignIn(c, 10, p).kind, Admission::go);
}

TEST(RegistrationLimiter, APerSourceBucketAndOneForEveryone) {
  RegistrationPolicy p{Bucket{2}, Bucket{3}};
  Counter home, cafe, all;
  EXPECT_EQ(admitRegistration(home, all, 0, p).kind, Admission::go);
  EXPECT_EQ(admitRegistration(home, all, 0, p).kind, Admission::go);
  Admission third = admitRegistration(home, all, 0, p);
  EXPECT_EQ(third.kind, Admission::throttled);
  EXPECT_EQ(third.waitSec, 1800);
  EXPECT_EQ(admitRegistration(cafe, all, 0, p).kind, Admission::go);
  Admission overall = admitRegistration(cafe, all, 0, p);
  EXPECT_EQ(overall.kind, Admission::throttled);
  EXPECT_EQ(overall.waitSec, 1200);
  // The refusal above took nothing from the cafe's own bucket.
  EXPECT_EQ(bucketWait(cafe, 1200, p.perSource), 0);
  EXPECT_EQ(admitRegistration(cafe, all, 1200, p).kind, Admission::go);
}

}  // namespace
