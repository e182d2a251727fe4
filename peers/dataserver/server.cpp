// The server's set-up. Everything that can be wrong with the command line's files is found
// before the server listens: the key file must be private and hold a key, the users file
// must be readable, the database must open (it is created when missing, in WAL mode so that
// sessions read while one writes), the script must parse and the record file must open.
#include "server.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>

#include "catalog.h"
#include "credentials.h"
#include "network.h"
#include "recorder.h"
#include "script.h"
#include "session.h"
#include "zuk_cipher.h"
#include "zuk_cvt.h"

namespace zds {

namespace {

bool fail(const std::string& why) {
  std::fprintf(stderr, "zukdatasrv: %s\n", why.c_str());
  return false;
}

bool prepareDatabase(const std::string& path, const std::string& owner) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
  bool ok = rc == SQLITE_OK;
  if (!ok) {
    fail(path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  } else if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    ok = fail(path + ": " + sqlite3_errmsg(db));
  } else {
    // The catalog is built before the first session, so that sessions find it ready.
    const Outcome o = AttachCatalog(db, path, owner, {});
    if (o.failed()) ok = fail(CatalogPath(path) + ": " + (o.tokens.empty() ? "" : o.tokens[0]));
  }
  sqlite3_close_v2(db);
  return ok;
}

}  // namespace

int Serve(const Options& options) {
  ServerContext ctx;
  ctx.dbPath = options.db;
  ctx.usersPath = options.users;
  ctx.ccsid = options.ccsid;
  ctx.catalogOwner = options.catalogOwner;
  std::string why;
  if (!ReadSignonKey(options.keyFile, ctx.signonKey, why)) return fail(why), 1;
  std::string users;
  if (!ReadWholeFile(options.users, users)) return fail(options.users + ": cannot be read"), 1;
  if (!prepareDatabase(options.db, options.catalogOwner)) return 1;
  std::unique_ptr<Script> script;
  if (!options.script.empty()) {
    std::string text;
    std::vector<ScriptStep> steps;
    if (!ReadWholeFile(options.script, text)) return fail(options.script + ": cannot be read"), 1;
    if (!ParseScript(text, steps, why)) return fail(options.script + ": " + why), 1;
    script = std::make_unique<Script>(std::move(steps));
    ctx.script = script.get();
  }
  std::unique_ptr<Recorder> recorder;
  if (!options.record.empty()) {
    recorder = std::make_unique<Recorder>(options.record);
    if (!recorder->ok()) return fail(options.record + ": cannot be written"), 1;
    ctx.recorder = recorder.get();
  }
  StatusBlock st;
  if (!VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"))
    return fail("the control table cannot be made"), 1;
  const int status = RunNetwork(ctx, options.host, options.port);
  VHUnLoadVectorTable(&st, &CTABLE, nullptr);
  ZukWipe(ctx.signonKey.data(), ctx.signonKey.size());
  return status;
}

}  // namespace zds
