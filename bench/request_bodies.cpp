// Request bodies of 1 MiB in every shape, against the same size as one flat
// string (the baseline of this run): parsing alone (the whole value, and the
// way most routes read a body: a few keys), and whole requests to the
// launcher's routes that read the most of a body (settings, launch, template
// save, servers): the slowest of them per shape. Beside the wall times, the
// CPU time spent (the parsing thread's, the launcher's per request): on a
// loaded machine wall times grow with the load, CPU times do not.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "support/launcher.h"
#include "wiring/http.h"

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

constexpr int kRepeats = 5;

struct Timing {
  double wall, cpu;  // median wall ms; CPU ms per run
};

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// User plus system time of a process so far, from /proc (clock ticks).
double processCpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  auto fields = split(all.substr(all.rfind(')') + 2), ' ');
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

template <class Fn>
Timing timed(Fn&& run, double (*cpuNow)(pid_t), pid_t pid) {
  std::vector<double> t;
  double cpu0 = cpuNow(pid);
  for (int i = 0; i < kRepeats; i++) {
    auto t0 = steady_clock::now();
    run();
    t.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  double cpu = (cpuNow(pid) - cpu0) / kRepeats;
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], cpu};
}

Timing parseMs(const std::string& body) {
  return timed([&] { (void)parseJson(body); }, [](pid_t) { return threadCpuMs(); }, 0);
}

Timing keysMs(const std::string& body) {
  HttpRequest req;
  req.body = body;
  return timed(
      [&] {
        RequestBody b(req);
        (void)b.str("name");
        (void)b.str("address");
      },
      [](pid_t) { return threadCpuMs(); }, 0);
}

Timing requestMs(const testsupport::Launcher& l, const char* path, const std::string& body) {
  auto c = l.client();
  return timed(
      [&] {
        if (!c.Post(path, body, "application/json")) std::fprintf(stderr, "request to %s failed\n", path);
      },
      processCpuMs, l.pid());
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
  const char* routes[] = {"/api/settings", "/api/launch", "/api/templates/save", "/api/servers"};
  // The slowest route for a body (by CPU), with its name.
  auto slowest = [&](const std::string& body) {
    std::pair<Timing, const char*> worst{{0, 0}, ""};
    for (const char* r : routes)
      if (Timing t = requestMs(l, r, body); t.cpu >= worst.first.cpu) worst = {t, r};
    return worst;
  };
  Timing base = parseMs(shapes[0].body);
  Timing baseReq = slowest(shapes[0].body).first;
  std::printf("%-28s %15s %8s %15s %8s %15s %8s  %s\n", "1 MiB body", "parse wall/cpu", "ratio", "keys wall/cpu",
              "ratio", "request w/cpu", "ratio", "slowest route");
  for (const auto& s : shapes) {
    Timing p = parseMs(s.body);
    Timing k = keysMs(s.body);
    auto [r, route] = slowest(s.body);
    std::printf("%-28s %7.1f/%7.1f %8.2f %7.1f/%7.1f %8.2f %7.1f/%7.1f %8.2f  %s\n", s.name, p.wall, p.cpu,
                p.wall / base.wall, k.wall, k.cpu, k.cpu / base.cpu, r.wall, r.cpu, r.cpu / baseReq.cpu, route);
  }
  std::printf("goal: every request under 50 ms (ms; cpu: the launcher's CPU time per request)\n");
}
