#pragma once
#include <string>

// Whether a launcher answers GET /api/ping with 200 on 127.0.0.1:port
// within 800 ms.
bool instanceAlive(int port);

// What a second start says on standard output after handing over to the copy
// that answers at url (windowOpened: it opened that copy's interface).
std::string handOverLine(const std::string& url, bool windowOpened);
