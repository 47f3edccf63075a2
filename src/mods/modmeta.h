#pragma once
// A mod's own metadata, as read from its archive: "fabric.mod.json", Forge's
// and NeoForge's "META-INF/mods.toml" / "META-INF/neoforge.mods.toml" (parsed
// into JSON), and the older "mcmod.info".
#include <optional>
#include <string>

#include "base/json.h"

struct ModMeta {
  std::string ID, Name, Version;
  // Objects of mod id -> version text, as the file gives them: a string or a
  // list of strings (either form is common). Null when absent.
  Json Depends, Breaks;
};

// fabric.mod.json; nullopt when the document does not have the shape of mod
// metadata.
std::optional<ModMeta> decodeModMeta(const Json& j);

// A mods.toml document: its first [[mods]] entry, whose required
// dependencies ("mandatory" = true, or "type" = "required", the default) go
// to Depends and incompatible ones to Breaks, each id -> its version range.
// A version of "${file.jarVersion}" is the jar's own (empty: kept as it is).
std::optional<ModMeta> decodeModsToml(const Json& doc, const std::string& jarVersion);

// An mcmod.info document (a list of mods, or {"modList": [...]}): its first
// mod; "requiredMods" ("id" or "id@range") are its dependencies.
std::optional<ModMeta> decodeMcmodInfo(const Json& doc);
