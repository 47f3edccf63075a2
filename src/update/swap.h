#pragma once
// Completing a staged update of the executable, run first at start-up.
// argv0 stands in when the system does not report the executable's path.
void swapNewBinary(const char* argv0 = nullptr);
