#pragma once
// Files built into the executable at build time (see cmake/embed.cmake).
#include <span>
#include <string_view>

struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

// index.html, app.js, style.css
std::span<const EmbeddedFile> embeddedWebFiles();
// PEM bundles of public root certificates
std::span<const EmbeddedFile> embeddedRootBundles();
