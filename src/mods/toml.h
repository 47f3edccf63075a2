#pragma once
// TOML documents as JSON values, for the metadata mods carry
// (META-INF/mods.toml and neoforge.mods.toml): tables, arrays of tables,
// dotted and quoted keys, every string form, numbers, booleans, arrays and
// inline tables. Dates and times are kept as their text. A document that
// breaks the grammar is an error naming the line.
#include <string_view>

#include "base/json.h"
#include "base/result.h"

Result<Json> parseToml(std::string_view text);
