/*
 * Hashes many strings at once by giving each one a 32-bit lane of 512-bit vectors. sha1HexMany
 * wraps every string in a Job, puts jobs into free lanes and advances all lanes together by as
 * many blocks as each busy one can read in a straight line. A lane whose job ends takes the next
 * from the queue, so lengths may differ. Once too few lanes are busy, their half-done states
 * continue through OpenSSL's one-block transform. Where the vector code can't run, each string
 * goes to sha1Hex instead.
 */
#include "net/sha1_lanes.h"

// The one-block transform continues a string whose lanes ran dry.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/digest.h"
#include "base/strings.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOVRA_SHA1_LANES 1
#include <immintrin.h>
// The compiler's own 512-bit headers trip this warning (their "undefined"
// vectors), not this file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

constexpr int kLanes = 16;
// With fewer strings in hand than this, hashing each alone is cheaper than
// running all sixteen lanes for them.
constexpr int kMinLanes = 4;
constexpr uint32_t kIV[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

#ifdef TOVRA_SHA1_LANES
// Only functions marked with this are compiled for AVX-512, so the rest of the file runs on any
// x86-64 CPU. Check sha1LanesAvailable before calling one.
#define LANES_TARGET __attribute__((target("avx512f,avx512bw")))

// Sixteen rows of sixteen words become sixteen columns.
LANES_TARGET inline void transpose16(__m512i r[16]) {
  __m512i t[16], u[16];
  // Interleaving 32-bit words and then 64-bit halves leaves u[g + j] with columns j, j+4, j+8 and
  // j+12 of rows g to g+3, one column per 128-bit part.
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int g = 0; g < 16; g += 4) {
    u[g] = _mm512_unpacklo_epi64(t[g], t[g + 2]);
    u[g + 1] = _mm512_unpackhi_epi64(t[g], t[g + 2]);
    u[g + 2] = _mm512_unpacklo_epi64(t[g + 1], t[g + 3]);
    u[g + 3] = _mm512_unpackhi_epi64(t[g + 1], t[g + 3]);
  }
  // Gathers the matching 128-bit parts of the four row groups: 0x44 and 0xEE split off columns j,
  // j+4 and j+8, j+12, then 0x88 and 0xDD separate each pair.
  for (int j = 0; j < 4; j++) {
    __m512i x0 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x44), x1 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xEE);
    __m512i y0 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x44), y1 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xEE);
    r[j] = _mm512_shuffle_i32x4(x0, y0, 0x88);
    r[4 + j] = _mm512_shuffle_i32x4(x0, y0, 0xDD);
    r[8 + j] = _mm512_shuffle_i32x4(x1, y1, 0x88);
    r[12 + j] = _mm512_shuffle_i32x4(x1, y1, 0xDD);
  }
}

// Runs n blocks through each lane's state; lane l reads its blocks at
// ptr[l], ptr[l] + stride[l], ...
LANES_TARGET void compressLanes(uint32_t st[5][kLanes], const uint8_t* const ptr[kLanes], const size_t stride[kLanes],
                                size_t n) {
  // SHA-1 reads its words big-endian while x86 loads them little-endian, so the bytes of each word
  // are reversed.
  const __m512i bswap = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
  __m512i a = _mm512_loadu_si512(st[0]), b = _mm512_loadu_si512(st[1]), c = _mm512_loadu_si512(st[2]),
          d = _mm512_loadu_si512(st[3]), e = _mm512_loadu_si512(st[4]);
  for (size_t blk = 0; blk < n; blk++) {
    __m512i w[16];
    // Before the transpose w[l] is lane l's block; after it w[i] holds word i of all sixteen
    // blocks, which is what the rounds need.
    for (int l = 0; l < kLanes; l++) w[l] = _mm512_loadu_si512(ptr[l] + blk * stride[l]);
    transpose16(w);
    for (auto& x : w) x = _mm512_shuffle_epi8(x, bswap);
    // Kept because SHA-1 adds the state from before the block to the result of its 80 rounds.
    const __m512i a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
    // f is the round function as a three-input truth table: choose, parity,
    // majority, parity.
    auto round = [&](int t, int f, uint32_t k) LANES_TARGET {
      __m512i wt = w[t & 15];
      if (t >= 16) {
        // w is a ring of the last sixteen schedule words, so word t-16 sits in the slot that word
        // t overwrites. For t = 16 this xors slots 13, 8, 2 and 0, rotates by one and stores into
        // slot 0. Table 0x96 is a three-way xor.
        wt = _mm512_ternarylogic_epi32(w[(t - 3) & 15], w[(t - 8) & 15], w[(t - 14) & 15], 0x96);
        wt = _mm512_rol_epi32(_mm512_xor_si512(wt, w[t & 15]), 1);
        w[t & 15] = wt;
      }
      __m512i fv;
      // A table's bit number is b*4 + c*2 + d. 0xCA has bits 1, 3, 6 and 7 set, which takes c
      // where b is 1 and d where b is 0.
      switch (f) {
        case 0: fv = _mm512_ternarylogic_epi32(b, c, d, 0xCA); break;
        case 2: fv = _mm512_ternarylogic_epi32(b, c, d, 0xE8); break;
        default: fv = _mm512_ternarylogic_epi32(b, c, d, 0x96); break;
      }
      __m512i tmp = _mm512_add_epi32(_mm512_rol_epi32(a, 5), fv);
      tmp = _mm512_add_epi32(tmp, _mm512_add_epi32(e, _mm512_add_epi32(wt, _mm512_set1_epi32(static_cast<int>(k)))));
      e = d;
      d = c;
      c = _mm512_rol_epi32(b, 30);
      b = a;
      a = tmp;
    };
#pragma GCC unroll 20
    for (int t = 0; t < 20; t++) round(t, 0, 0x5A827999);
#pragma GCC unroll 20
    for (int t = 20; t < 40; t++) round(t, 1, 0x6ED9EBA1);
#pragma GCC unroll 20
    for (int t = 40; t < 60; t++) round(t, 2, 0x8F1BBCDC);
#pragma GCC unroll 20
    for (int t = 60; t < 80; t++) round(t, 3, 0xCA62C1D6);
    a = _mm512_add_epi32(a, a0);
    b = _mm512_add_epi32(b, b0);
    c = _mm512_add_epi32(c, c0);
    d = _mm512_add_epi32(d, d0);
    e = _mm512_add_epi32(e, e0);
  }
  _mm512_storeu_si512(st[0], a);
  _mm512_storeu_si512(st[1], b);
  _mm512_storeu_si512(st[2], c);
  _mm512_storeu_si512(st[3], d);
  _mm512_storeu_si512(st[4], e);
}
#endif

// One string to hash: its whole 64-byte blocks, then one or two blocks with
// the rest of it and the padding.
struct Job {
  // Borrowed from the caller's string, which must outlive the job.
  const uint8_t* data;
  size_t fullBlocks;
  size_t tailBlocks;
  uint8_t tail[128] = {};
  uint32_t h[5] = {};

  explicit Job(std::string_view s) : data(reinterpret_cast<const uint8_t*>(s.data())), fullBlocks(s.size() / 64) {
    size_t rest = s.size() % 64;
    // Skipped for an empty rest, so memcpy never sees the null pointer an empty view may hold.
    if (rest) std::memcpy(tail, data + fullBlocks * 64, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8-byte length must fit behind the rest: 55 + 1 + 8 fills one block
    // exactly, 56 needs a second.
    tailBlocks = rest < 56 ? 1 : 2;
    uint64_t bits = static_cast<uint64_t>(s.size()) * 8;
    // The length in bits goes big-endian into the last eight bytes; for a 3-byte string tail[63]
    // is 24 and the other seven are 0.
    for (int i = 0; i < 8; i++) tail[tailBlocks * 64 - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  size_t blocks() const { return fullBlocks + tailBlocks; }
  const uint8_t* block(size_t i) const { return i < fullBlocks ? data + 64 * i : tail + 64 * (i - fullBlocks); }
  // Blocks from i to the end of the stretch (body or tail) that i lies in.
  size_t run(size_t i) const { return (i < fullBlocks ? fullBlocks : blocks()) - i; }
};

// Hashes the job's blocks from `from` on, starting from state h.
void finishAlone(Job& j, const uint32_t h[5], size_t from) {
  SHA_CTX c;
  SHA1_Init(&c);
  // Replaces the start values of SHA1_Init with the lane's state. The padding is already in the
  // job's tail, so no SHA1_Final follows.
  c.h0 = h[0];
  c.h1 = h[1];
  c.h2 = h[2];
  c.h3 = h[3];
  c.h4 = h[4];
  for (size_t i = from; i < j.blocks(); i++) SHA1_Transform(&c, j.block(i));
  const uint32_t out[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
  std::copy(out, out + 5, j.h);
}

// Writes each word highest byte first: 0x67452301 becomes "67452301".
std::string hexOf(const uint32_t h[5]) {
  uint8_t out[20];
  for (int k = 0; k < 5; k++)
    for (int i = 0; i < 4; i++) out[4 * k + i] = static_cast<uint8_t>(h[k] >> (24 - 8 * i));
  return hexLower(out, sizeof out);
}

}  // namespace

bool sha1LanesAvailable() {
#ifdef TOVRA_SHA1_LANES
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return yes;
#else
  return false;
#endif
}

bool sha1LanesWin() {
#ifdef TOVRA_SHA1_LANES
  static const bool yes = sha1LanesAvailable() && !__builtin_cpu_supports("sha");
  return yes;
#else
  return false;
#endif
}

std::vector<std::string> sha1HexMany(const std::vector<std::string_view>& data) {
  std::vector<Job> jobs;
  jobs.reserve(data.size());
  for (auto d : data) jobs.emplace_back(d);
#ifdef TOVRA_SHA1_LANES
  if (sha1LanesAvailable()) {
    struct Lane {
      Job* job = nullptr;
      size_t next = 0;
    };
    static const uint8_t zero[64] = {};
    Lane lanes[kLanes];
    // Row k holds state word k of all lanes, so compressLanes loads each row as one vector.
    alignas(64) uint32_t st[5][kLanes];
    size_t queued = 0;
    for (;;) {
      int active = 0;
      for (int l = 0; l < kLanes; l++) {
        // Refilling resets the lane's whole column, wiping what the previous job or idle rounds
        // left there.
        if (!lanes[l].job && queued < jobs.size()) {
          lanes[l] = Lane{&jobs[queued++], 0};
          for (int k = 0; k < 5; k++) st[k][l] = kIV[k];
        }
        if (lanes[l].job) active++;
      }
      if (active == 0) break;
      // Lanes were just refilled, so this few busy ones means the queue is empty. All are finished
      // here, and the next pass finds none active and leaves the loop.
      if (active < kMinLanes) {
        for (int l = 0; l < kLanes; l++) {
          if (!lanes[l].job) continue;
          const uint32_t h[5] = {st[0][l], st[1][l], st[2][l], st[3][l], st[4][l]};
          finishAlone(*lanes[l].job, h, lanes[l].next);
          lanes[l] = Lane{};
        }
        continue;
      }
      const uint8_t* ptr[kLanes];
      size_t stride[kLanes];
      // The shortest run among the busy lanes, at least 1. A run stops where the body ends because
      // the tail lies elsewhere in memory: a job of 3 full blocks and 1 tail block among longer
      // ones forces a step of 3, then one of 1.
      size_t n = SIZE_MAX;
      for (const auto& lane : lanes)
        if (lane.job) n = std::min(n, lane.job->run(lane.next));
      for (int l = 0; l < kLanes; l++) {
        // An idle lane rereads the same zero block with stride 0, and its result is ignored.
        ptr[l] = lanes[l].job ? lanes[l].job->block(lanes[l].next) : zero;
        stride[l] = lanes[l].job ? 64 : 0;
      }
      compressLanes(st, ptr, stride, n);
      for (int l = 0; l < kLanes; l++) {
        Lane& lane = lanes[l];
        if (!lane.job) continue;
        lane.next += n;
        if (lane.next < lane.job->blocks()) continue;
        // The digest goes into the job, not straight to the output, so results keep the input
        // order whichever lane ends first.
        for (int k = 0; k < 5; k++) lane.job->h[k] = st[k][l];
        lane = Lane{};
      }
    }
    std::vector<std::string> out;
    out.reserve(jobs.size());
    for (const auto& j : jobs) out.push_back(hexOf(j.h));
    return out;
  }
#endif
  std::vector<std::string> out;
  out.reserve(data.size());
  for (auto d : data) out.push_back(sha1Hex(d));
  return out;
}
