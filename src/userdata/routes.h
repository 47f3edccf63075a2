/*
 * Declares the HTTP handlers for a user's own game data. They share one signature, taking the app,
 * the request and the response to fill, so a route table can treat them alike; results and errors
 * both leave through the response.
 */
#pragma once
#include "app/app.h"
#include "wiring/http.h"

/* Instance handlers: on success each answers with the full instance list, including the plain
   query. */
void handleInstances(App& app, const HttpRequest& req, HttpResponse& res);
void handleInstanceCreate(App& app, const HttpRequest& req, HttpResponse& res);
void handleInstanceSwitch(App& app, const HttpRequest& req, HttpResponse& res);
void handleInstanceDelete(App& app, const HttpRequest& req, HttpResponse& res);
void handleInstanceAccount(App& app, const HttpRequest& req, HttpResponse& res);

/* Backup and delete take the save's folder name from the request body. */
void handleSaves(App& app, const HttpRequest& req, HttpResponse& res);
void handleSaveBackup(App& app, const HttpRequest& req, HttpResponse& res);
void handleSaveDelete(App& app, const HttpRequest& req, HttpResponse& res);
/* The preview answers with image bytes; the other skin handlers answer with JSON. */
void handleSkins(App& app, const HttpRequest& req, HttpResponse& res);
void handleSkinUpload(App& app, const HttpRequest& req, HttpResponse& res);
void handleSkinSet(App& app, const HttpRequest& req, HttpResponse& res);
void handleSkinPreview(App& app, const HttpRequest& req, HttpResponse& res);
/* Snapshots are created by name, but restored and deleted by id. */
void handleSnapshots(App& app, const HttpRequest& req, HttpResponse& res);
void handleSnapshotCreate(App& app, const HttpRequest& req, HttpResponse& res);
void handleSnapshotRestore(App& app, const HttpRequest& req, HttpResponse& res);
void handleSnapshotDelete(App& app, const HttpRequest& req, HttpResponse& res);
void handleTemplates(App& app, const HttpRequest& req, HttpResponse& res);
void handleTemplateSave(App& app, const HttpRequest& req, HttpResponse& res);
void handleTemplateApply(App& app, const HttpRequest& req, HttpResponse& res);
void handleTemplateDelete(App& app, const HttpRequest& req, HttpResponse& res);
/* The scan only reports; the cleanup after it removes. */
void handleCleanupScan(App& app, const HttpRequest& req, HttpResponse& res);
void handleCleanup(App& app, const HttpRequest& req, HttpResponse& res);
void handleCacheClear(App& app, const HttpRequest& req, HttpResponse& res);
/* Export answers with the pack's raw bytes, import takes it as an uploaded file. */
void handlePackExport(App& app, const HttpRequest& req, HttpResponse& res);
void handlePackImport(App& app, const HttpRequest& req, HttpResponse& res);
