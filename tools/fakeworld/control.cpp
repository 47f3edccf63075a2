/*
 * Registers two control paths on a World and turns their JSON bodies into calls on Microsoft and
 * UpdateServer. Each handler checks the whole body before its one call to the service, so a
 * refused request, answered with 400 and a message, changes nothing. The handlers capture the
 * services by reference, so both must outlive the handling of requests.
 */
#include "fakeworld/control.h"

#include "base/files.h"
#include "fakeworld/accounts.h"
#include "fakeworld/update.h"

namespace fakeworld {

namespace {

void refuse(Response& res, const std::string& msg) { res.setJson(Json{{"ok", false}, {"msg", msg}}, 400); }

}  // namespace

void serveControls(World& w, Microsoft& microsoft, UpdateServer& update) {
  w.handle("/_control/microsoft/polls", [&microsoft](const Request& req, Response& res) {
    Json b = req.json();
    if (!b.is_array()) return refuse(res, "a JSON array of outcomes");
    std::vector<std::string> outcomes;
    for (const auto& o : b) {
      if (!o.is_string()) return refuse(res, "outcomes are texts");
      outcomes.push_back(o.get<std::string>());
    }
    microsoft.scriptPolls(std::move(outcomes));
    res.setJson(Json{{"ok", true}});
  });
  w.handle("/_control/update/publish", [&update](const Request& req, Response& res) {
    Json b = req.json();
    // A body that is not an object, including one that is not JSON, leaves version empty and is
    // refused below, before b is used as an object.
    std::string version = b.is_object() ? jStr(b, "version") : "";
    if (version.empty()) return refuse(res, "version missing");
    std::vector<UpdateEntry> entries;
    if (b.contains("files") && b["files"].is_array()) {
      for (const auto& f : b["files"]) {
        if (!f.is_object() || jStr(f, "path").empty()) return refuse(res, "every file needs a path");
        UpdateEntry e;
        e.path = jStr(f, "path");
        e.bytes = jStr(f, "text");
        // "file": a local file's bytes (a whole executable, for instance).
        if (std::string from = jStr(f, "file"); !from.empty()) {
          auto bytes = readFile(from);
          if (!bytes.ok()) return refuse(res, "cannot read " + from);
          // A readable "file" replaces whatever "text" supplied.
          e.bytes = std::move(bytes.value());
        }
        entries.push_back(std::move(e));
      }
    }
    update.publish(version, entries, jStr(b, "note"));
    res.setJson(Json{{"ok", true}, {"package", update.packagePath()}});
  });
}

}  // namespace fakeworld
