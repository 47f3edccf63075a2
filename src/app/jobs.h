#pragma once
// Timed background jobs started at start-up, each on a thread of its own.
#include "app/app.h"

// Built-in Java unpack: once, 3 s after start.
void startBundledJavaJob(App& app);
// Notice and heartbeat (600 ms, then every 90 s) and the update check (5 s,
// then every 30 minutes).
void startTimedJobs(App& app);
