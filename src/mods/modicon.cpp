/*
 * Serves an icon from the disk cache if the cached bytes still look like a served image, and
 * otherwise downloads it, applies the same test and caches it. On both paths iconType reads the
 * leading bytes, so neither a URL suffix nor a reply header decides the content type.
 */
#include "mods/modicon.h"

#include <algorithm>

#include "app/app.h"
#include "app/identity.h"
#include "app/settings.h"
#include "app/waits.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/strings.h"
#include "net/http.h"

namespace {

constexpr size_t kMaxURLBytes = 2048;

// Naming the file by the URL's digest keeps the URL's own characters out of the path.
std::string iconPath(App& app, const std::string& url) { return joinPath(app.cacheDir(), "mod-icons", sha256Hex(url)); }

}  // namespace

std::string iconType(std::string_view b) {
  if (startsWith(b, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (startsWith(b, "\xff\xd8\xff")) return "image/jpeg";
  if (startsWith(b, "GIF87a") || startsWith(b, "GIF89a")) return "image/gif";
  // RIFF is a container that other formats share, such as WAV; bytes 8 to 11 name the content,
  // after a four-byte size.
  if (b.size() >= 12 && startsWith(b, "RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return "";
}

bool onModrinthFileHost(const std::string& url) {
  // The host's own base and a path: nothing before the path can name another
  // host, and nothing in it reads differently to another URL parser.
  if (url.size() > kMaxURLBytes || !startsWith(url, serviceURLs().modrinthCdn + "/")) return false;
  // Where char is signed, bytes from 0x80 up are negative and would count as control characters
  // without the cast.
  return std::none_of(url.begin(), url.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\' || c == '@';
  });
}

Result<ModIcon> modIcon(App& app, const std::string& url) {
  if (!onModrinthFileHost(url)) return badRequest("只能获取 Modrinth 文件服务器上的图标");
  const std::string path = iconPath(app, url);
  // A cached file that is unreadable or no longer recognised falls through to a new download,
  // which replaces it.
  if (auto kept = readFile(path, kMaxIconBytes); kept.ok()) {
    if (std::string type = iconType(*kept); !type.empty()) return ModIcon{std::move(*kept), type};
  }
  ServiceCall call;
  call.url = url;
  call.userAgent = kUserAgentFetch;
  call.timeoutMs = waits().fetchTotalMs;
  call.maxBytes = kMaxIconBytes;
  auto reply = callService(call);
  if (!reply.ok()) return err("图标获取失败：" + reply.msg());
  if (reply->status == 404) return notFound("图标不存在");
  if (reply->status != 200) return err(strf("图标获取失败（HTTP %ld）", reply->status));
  std::string type = iconType(reply->body);
  if (type.empty()) return notFound("不是可显示的图标");
  // A failed cache write costs another download next time, while the icon is still returned.
  if (Status st = makeDirs(joinPath(app.cacheDir(), "mod-icons")); st.ok()) (void)writeFileAtomic(path, reply->body);
  return ModIcon{std::move(reply->body), type};
}
