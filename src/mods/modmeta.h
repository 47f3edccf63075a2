#pragma once
// A mod's own metadata ("fabric.mod.json"), as read from its archive.
#include <optional>
#include <string>

#include "base/json.h"

struct ModMeta {
  std::string ID, Name;
  // Objects of mod id -> version text, as the file gives them: a string or a
  // list of strings (either form is common). Null when absent.
  Json Depends, Breaks;
};

// nullopt when the document does not have the shape of mod metadata.
std::optional<ModMeta> decodeModMeta(const Json& j);
