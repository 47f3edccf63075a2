#pragma once
#include <string>

// Whether a launcher answers GET /api/ping with 200 on 127.0.0.1:port
// within 800 ms.
bool instanceAlive(int port);
