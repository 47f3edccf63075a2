#include "account/authlib.h"

#include <algorithm>
#include <cctype>

#include "app/app.h"
#include "app/log.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/strings.h"
#include "net/http.h"
#include "net/reach.h"
#include "platform/durable.h"

namespace {

struct Artifact {
  std::string url, sha256, version;
};

bool isSha256(const std::string& s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The artifact service's description of its latest build.
Result<Artifact> latestArtifact(const std::string& documentURL) {
  Json doc;
  if (Status st = httpGetJSON(documentURL, doc); !st.ok()) return st.error();
  if (!doc.is_object()) return err("发布信息不是 JSON 对象");
  Artifact a{jStr(doc, "download_url"), "", jStr(doc, "version")};
  if (const Json* sums = jFindCI(doc, "checksums"); sums && sums->is_object())
    a.sha256 = toLowerAscii(jStr(*sums, "sha256"));
  if (!isSha256(a.sha256)) return err("发布信息缺少 SHA-256");
  if (!originOf(a.url)) return err("发布信息的下载地址无效");
  return a;
}

std::string recordFile(App& app) { return joinPath(app.DataDir, "authlib-injector.json"); }

// The digest the kept jar was verified against, empty when none is recorded.
std::string recordedSha256(App& app) {
  auto text = readFile(recordFile(app));
  if (!text.ok()) return "";
  auto j = parseJson(*text);
  std::string sha = j.ok() && j->is_object() ? jStr(*j, "sha256") : "";
  return isSha256(sha) ? sha : "";
}

}  // namespace

Result<std::string> ensureAuthlibInjector(App& app) {
  std::string jar = joinPath(app.DataDir, "authlib-injector.jar");
  if (std::string sha = recordedSha256(app); !sha.empty() && isRegularFile(jar)) {
    auto have = fileSHA256(jar);
    if (have.ok() && *have == sha) return jar;
    logf("authlib-injector 与下载时校验的摘要不符，重新下载");
  }
  const ServiceURLs& u = serviceURLs();
  std::vector<std::string> sources = {u.authlibInjector + "/artifact/latest.json",
                                      u.bmclapi + "/mirrors/authlib-injector/artifact/latest.json"};
  if (app.settings.get().Mirror == "bmclapi") std::swap(sources[0], sources[1]);
  // The download address comes from the service's document: outside content.
  const AddressPolicy reach = AddressPolicy::outside();
  std::vector<std::string> failures;
  for (const std::string& source : sources) {
    auto art = latestArtifact(source);
    if (!art.ok()) {
      failures.push_back(art.msg());
      continue;
    }
    auto got = httpDownloadTo(art->url, jar, Expect::bySha256(art->sha256, 0), nullptr, &reach);
    if (!got.ok()) {
      failures.push_back(got.msg());
      continue;
    }
    Json record{{"version", art->version}, {"sha256", art->sha256}, {"source", source}};
    if (Status st = writeFileDurable(recordFile(app), dumpIndented(record), 0644); !st.ok())
      logf("authlib-injector 记录保存失败：%s", st.msg().c_str());
    logf("authlib-injector %s 已下载并通过 SHA-256 校验", art->version.c_str());
    return jar;
  }
  return err("无法获取 authlib-injector：" + join(failures, "；"));
}

std::vector<std::string> authlibArguments(const std::string& jar, const YggServer& server) {
  return {"-javaagent:" + jar + "=" + server.root, "-Dauthlibinjector.side=client",
          "-Dauthlibinjector.yggdrasil.prefetched=" + server.metadata};
}

Result<std::vector<std::string>> authlibJvmArgs(App& app, const AccountInfo& a) {
  auto server = yggServerByRoot(app, a.Server);
  if (!server) return refused("外置登录服务器已移除或其 API 地址已变更，请重新添加服务器并登录");
  auto jar = ensureAuthlibInjector(app);
  if (!jar.ok()) return jar.error();
  return authlibArguments(*jar, *server);
}
