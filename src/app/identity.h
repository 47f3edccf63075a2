#pragma once
// Product identity values.
inline constexpr const char* kAppName = "刷 TOVRA";
// The version is written here only; every other text that carries it is built
// from it.
#define TOVRA_VERSION "3.6.0"
inline constexpr const char* kAppVersion = TOVRA_VERSION;
inline constexpr const char* kAppCode = "TOVRA-2026.11";
inline constexpr const char* kAppBuild = "2026-12-02";
inline constexpr const char* kAppShort = "tovra";
// Every request the launcher makes names it so (its own server refuses them).
inline constexpr const char* kUserAgentPrefix = "TOVRA/";
inline constexpr const char* kUserAgentFetch = "TOVRA/" TOVRA_VERSION " (Minecraft Launcher)";
inline constexpr const char* kUserAgentDownload = "TOVRA/" TOVRA_VERSION;
inline constexpr int kDefaultPort = 47211;
