// Starts and stops the PostgreSQL cluster a test run shares (ctest runs it
// before and after the account server's tests):
//   account_server_test_postgres start|stop STATE_FILE
// The state file holds the cluster's folder.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "postgres_cluster.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "start") != 0 && std::strcmp(argv[1], "stop") != 0)) {
    std::fprintf(stderr, "usage: %s start|stop STATE_FILE\n", argv[0]);
    return 2;
  }
  std::string state = argv[2];
  // A cluster an interrupted run left behind is stopped either way.
  {
    std::ifstream in(state);
    std::string dir;
    if (std::getline(in, dir) && !dir.empty()) {
      pgtest::Cluster old;
      old.attach(dir, true);
    }
    std::remove(state.c_str());
  }
  if (std::strcmp(argv[1], "stop") == 0) return 0;
  pgtest::Cluster cluster;
  if (!cluster.start()) {
    std::fprintf(stderr, "cannot start PostgreSQL: %s\n", cluster.error().c_str());
    return 1;
  }
  std::ofstream out(state);
  out << cluster.dir().string() << "\n";
  out.close();
  if (!out) return 1;
  cluster.release();
  std::printf("PostgreSQL for the tests in %s\n", cluster.dir().c_str());
  return 0;
}
