#pragma once
// Wall-clock readings; local-time formatting is a platform service
// (platform/clock.h).
#include <cstdint>

int64_t nowMs();
int64_t nowUnixNanos();
int64_t nowUnix();
