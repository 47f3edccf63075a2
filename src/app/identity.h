#pragma once
// Product identity values.
inline constexpr const char* kAppName = "刷 TOVRA";
inline constexpr const char* kAppVersion = "3.6.0";
inline constexpr const char* kAppCode = "TOVRA-2026.11";
inline constexpr const char* kAppBuild = "2026-12-02";
inline constexpr const char* kAppShort = "tovra";
inline constexpr const char* kUserAgentFetch = "TOVRA/3.6.0 (Minecraft Launcher)";
inline constexpr const char* kUserAgentDownload = "TOVRA/3.6.0";
inline constexpr int kDefaultPort = 47211;
