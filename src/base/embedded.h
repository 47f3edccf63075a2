#pragma once
// Files built into the executable at build time (see cmake/embed.cmake).
#include <span>
#include <string_view>

struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

// Every file under web/, keyed by its path below web/ ("views/account.js")
std::span<const EmbeddedFile> embeddedWebFiles();
// PEM bundles of public root certificates
std::span<const EmbeddedFile> embeddedRootBundles();
