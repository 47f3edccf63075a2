#pragma once
// Timed background jobs started at start-up, each on a thread of its own.
#include <functional>

#include "app/app.h"

// Built-in Java unpack: once, 3 s after start. The unpacking itself lives
// with the Java runtimes, which this layer cannot reach; start-up hands it in.
void startBundledJavaJob(App& app, std::function<void(App&)> unpack = nullptr);
// Notice and heartbeat (600 ms, then every 90 s) and the update check (5 s,
// then every 30 minutes).
void startTimedJobs(App& app);
