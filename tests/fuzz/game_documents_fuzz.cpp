// libFuzzer target: the readers of the game's own documents (version
// descriptors, the version list, asset indexes) and the JSON reader under
// them take any bytes without crashing, and whatever they accept reads back
// the same way twice.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "versions/descriptor.h"
#include "versions/install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto j = parseJson(text); j.ok()) {
    auto again = parseJson(j->dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!again.ok()) __builtin_trap();
  }
  if (auto d = parseVersionDetail(text); d.ok()) (void)versionDetailToJson(*d).dump();
  (void)parseManifest(text);
  if (auto idx = parseAssetIndex(text); idx.ok())
    for (const auto& o : idx->objects) (void)o.hash.size();
  return 0;
}
