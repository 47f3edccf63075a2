// libFuzzer target: the readers of content documents from outside (modpack
// indexes, mod metadata, loader lists and profiles, the self-update's pointer,
// manifest and package, the encrypted pack's header) take any bytes without
// crashing, and what they accept keeps the promises the callers rely on:
// listed files carry what their download needs, and every destination they
// name stays inside its folder.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/json.h"
#include "loaders/forgeprofile.h"
#include "mods/loadermeta.h"
#include "mods/modmeta.h"
#include "mods/packindex.h"
#include "mods/toml.h"
#include "update/manifest.h"
#include "userdata/packheader.h"
#include "versions/descriptor.h"

namespace {

void require(bool held) {
  if (!held) __builtin_trap();
}

// A destination strictly below base.
bool strictlyInside(const std::string& base, const std::string& dest) {
  return pathWithin(base, dest) && fs::path(dest).lexically_normal() != fs::path(base).lexically_normal() &&
         fs::path(dest).lexically_normal() != fs::path(base + "/").lexically_normal();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto mr = decodeMrIndex(text); mr.ok())
    for (const auto& f : mr->files) require(!f.path.empty() && !f.url.empty());
  if (auto cf = decodeCfManifest(text); cf.ok())
    for (const auto& f : cf->files) require(f.project != 0 && f.file != 0);

  if (auto m = decodePointer(text)) require(!m->empty());
  if (auto m = decodeManifest(text); m.ok()) require(!m->Version.empty() && m->Downloads.is_object());
  if (auto pkg = decodeDefUpdate(text); pkg.ok())
    for (const auto& f : pkg->Files)
      if (auto dest = updateDestination("/inst", f.Path); dest.ok()) require(strictlyInside("/inst", *dest));

  // A pack header, then the rest opened with a fixed key (deriving one from
  // a password takes 100,000 rounds, far too slow here, and adds nothing to
  // what is read): random bytes never authenticate.
  if (auto h = decodePackHeader(text); h.ok() && text.size() >= kPackTagLen) {
    GcmStream open(false, std::string(32, 'k'), h->nonce);
    std::string_view body = text.substr(0, text.size() - kPackTagLen);
    std::string plain(body.size(), '\0');
    for (size_t at = 0; at < body.size(); at += size_t(1) << 20)
      (void)open.update(body.data() + at, std::min(body.size() - at, size_t(1) << 20), plain.data() + at);
    require(!open.openTag(std::string(text.substr(body.size()))));
  }

  // Mods' TOML metadata.
  if (auto t = parseToml(text); t.ok()) (void)decodeModsToml(*t, "1.0");
  if (auto j = parseJson(text); j.ok()) {
    // The dependency graph walks these as objects.
    if (auto meta = decodeModMeta(*j))
      require((meta->Depends.is_null() || meta->Depends.is_object()) &&
              (meta->Breaks.is_null() || meta->Breaks.is_object()));
    (void)decodeLoaderList(*j);
    // An installer's profile: whatever it holds, every processor path it
    // resolves stays in its folders.
    if (auto p = readInstallProfile(*j); p.ok()) {
      ProcessorContext ctx{"/libs", "/tmp/x", {}};
      for (const auto& proc : p->clientProcessors())
        if (auto run = resolveProcessor(proc, ctx); run.ok())
          for (const auto& [path, sha] : run->outputs)
            require(strictlyInside("/libs", path) || strictlyInside("/tmp/x", path));
    }
    (void)decodeMcmodInfo(*j);
    if (auto profile = decodeVersionDetail(*j); profile.ok())
      for (const auto& job : loaderLibraryJobs(*profile, "/libs")) require(strictlyInside("/libs", job.dest));
  }
  return 0;
}
