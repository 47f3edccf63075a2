// Request bodies of 1 MiB in every shape, against the same size as one flat
// string (the baseline of this run): parsing alone, and whole requests to
// the launcher (/api/settings, /api/servers).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "support/launcher.h"

using namespace std::chrono;

namespace {

constexpr size_t kSize = 1 << 20;

std::string flatString() { return "{\"name\":\"" + std::string(kSize - 12, 'a') + "\"}"; }

std::string manyKeys() {
  std::string s = "{";
  for (int i = 0; s.size() < kSize - 32; i++) s += strf("\"k%d\":%d,", i, i);
  s.back() = '}';
  return s;
}

std::string manyObjects() {
  std::string s = "{\"servers\":[";
  for (int i = 0; s.size() < kSize - 64; i++) s += strf("{\"name\":\"n%d\",\"address\":\"a%d\"},", i, i);
  s.back() = ']';
  return s + "}";
}

std::string wideNested() {
  // Objects of 500 keys each, 8 levels down, repeated.
  std::string s = "{\"a\":[";
  while (s.size() < kSize - 8192) {
    std::string o = "{";
    for (int k = 0; k < 500; k++) o += strf("\"key%d\":[[[[[[[[%d]]]]]]]],", k, k);
    o.back() = '}';
    s += o + ",";
  }
  s.back() = ']';
  return s + "}";
}

std::string deepest() {
  std::string s = "{\"a\":[";
  while (s.size() < kSize - 2048) s += std::string(500, '[') + std::string(500, ']') + ",";
  s.back() = ']';
  return s + "}";
}

std::string numbers() {
  std::string s = "[";
  while (s.size() < kSize - 32) s += "1.2345678e-300,";
  s.back() = ']';
  return s;
}

double parseMs(const std::string& body) {
  std::vector<double> t;
  for (int i = 0; i < 5; i++) {
    auto t0 = steady_clock::now();
    auto j = parseJson(body);
    t.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

double requestMs(const testsupport::Launcher& l, const char* path, const std::string& body) {
  auto c = l.client();
  std::vector<double> t;
  for (int i = 0; i < 5; i++) {
    auto t0 = steady_clock::now();
    auto r = c.Post(path, body, "application/json");
    t.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    if (!r) std::fprintf(stderr, "request to %s failed\n", path);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  struct Shape {
    const char* name;
    std::string body;
  } shapes[] = {{"flat string (baseline)", flatString()},  {"60,000-key object", manyKeys()},
                {"array of small objects", manyObjects()}, {"500-key objects, nested", wideNested()},
                {"nesting 500 deep, repeated", deepest()}, {"array of floats", numbers()}};
  testsupport::Launcher l;
  if (!l.start()) {
    std::fprintf(stderr, "launcher did not start\n");
    return 1;
  }
  double base = parseMs(shapes[0].body);
  double baseReq = requestMs(l, "/api/settings", shapes[0].body);
  std::printf("%-28s %8s %8s %10s %10s %10s\n", "1 MiB body", "parse ms", "ratio", "settings", "servers", "ratio");
  for (const auto& s : shapes) {
    double p = parseMs(s.body);
    double st = requestMs(l, "/api/settings", s.body);
    double sv = requestMs(l, "/api/servers", s.body);
    std::printf("%-28s %8.2f %8.2f %10.2f %10.2f %10.2f\n", s.name, p, p / base, st, sv, std::max(st, sv) / baseReq);
  }
  std::printf("goal: every request under 50 ms\n");
}
