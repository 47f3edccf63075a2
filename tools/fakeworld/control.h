#pragma once
// Scripting the executable's services from another process (the browser
// suite cannot call the C++ setters): a JSON body POSTed to a path under
// "/_control/". The tests that link fakeworld use the setters directly.
namespace fakeworld {

class World;
class Microsoft;
class UpdateServer;

// "/_control/microsoft/polls": a JSON array, Microsoft::scriptPolls.
// "/_control/update/publish": {"version", "note", "files": [{"path", "text"}]},
//   UpdateServer::publish with files to add.
void serveControls(World& w, Microsoft& microsoft, UpdateServer& update);

}  // namespace fakeworld
