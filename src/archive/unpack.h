#pragma once
// Archive unpacking shared by the whole launcher, and the path guard for
// every name that arrives from an archive or a request.
#include <string>
#include <string_view>

#include "base/result.h"

// The absolute path of name inside base. Leading "..", absolute names and
// steps that climb above the root all stay inside base; fails only when the
// paths cannot be made absolute or the result escapes base.
Result<std::string> safeJoin(const std::string& base, std::string_view name);

// The path of a name from a pack or modpack inside the instance folder
// ("\" read as "/"): refused when empty, absolute, with a drive letter or NUL,
// when it would leave the folder or name the folder itself, and when a link
// inside the folder would carry it out.
Result<std::string> safeInstJoin(const std::string& instDir, const std::string& rel);

// Unpacks a ZIP archive into dest; entries that would leave dest are skipped.
Status extractZip(const std::string& archive, const std::string& dest);
// Unpacks a gzip-compressed TAR into dest; symbolic links only when they
// point inside dest; hard links and devices are skipped.
Status extractTarGz(const std::string& archive, const std::string& dest);
// ZIP when the file starts with "PK", else gzip TAR.
Status extractArchive(const std::string& archive, const std::string& dest);
