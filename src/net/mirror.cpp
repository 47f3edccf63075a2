/*
 * Times the sources first, then chooses inside settings.update, against the mirror stored then.
 */
#include "app/app.h"
#include "net/sources.h"

AutoMirrorResult autoMirror(App& app) {
  AutoMirrorResult out;
  out.results = speedTest();
  Settings after = app.settings.update([&](Settings& s) { s.Mirror = chooseMirror(out.results, s.Mirror); });
  out.current = after.Mirror;
  return out;
}
