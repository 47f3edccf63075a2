#pragma once
// SHA-1 of many byte strings side by side, one 32-bit vector lane per string.
// On CPUs with 512-bit vectors sixteen strings cost little more than one;
// elsewhere each string is hashed on its own.
#include <string>
#include <string_view>
#include <vector>

// True when this CPU runs the vector lanes.
bool sha1LanesAvailable();
// True when the lanes beat hashing each string alone as it arrives: they run
// here and the CPU has no SHA instructions for the single-string path.
bool sha1LanesWin();

// The SHA-1 of each string, 40 lower-case hex digits, in the same order.
std::vector<std::string> sha1HexMany(const std::vector<std::string_view>& data);
