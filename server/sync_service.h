#pragma once

// The backend's side of sync and device registration: each pushed mutation checked, applied by
// the client's own rules over the server's rows and recorded in one transaction; pulls served
// page by page from one consistent snapshot.

#include <QByteArray>

#include <optional>
#include <string>
#include <variant>

#include "auth.h"
#include "contracts/json.h"
#include "server_db.h"

namespace orvanta::devserver {

// A refused call: the HTTP status and the {code, message} body.
struct RpcError {
    int status;
    std::string code;
    std::string message;
};
// An answer written as JSON text already.
struct JsonText {
    QByteArray text;  // the body as it goes out, uncopied
};
using RpcResult = std::variant<Json, JsonText, RpcError>;

class SyncService {
public:
    SyncService(ServerDatabase& db, WallClock wall);

    RpcResult push(const Caller& caller, JsonView arguments);
    RpcResult pull(const Caller& caller, JsonView arguments);
    RpcResult registerDevice(const Caller& caller, JsonView arguments);

private:
    Json pushOne(const Caller& caller, JsonView mutation, const std::string& source);
    // Why a change's project, task or tags are not the workspace's own; nothing when they are.
    std::optional<std::string> foreignReference(const std::string& workspace, JsonView mutation);
    // The stored row where the caller may read it now, as a pull would deliver it to them; else
    // nothing. Every answer carries this row.
    Row visibleRow(const Caller& caller, Table table, std::string_view id);
    std::string now() const;

    ServerDatabase& db_;
    WallClock wall_;
};

// The row as a signed-in client may read it: hidden columns removed.
Row readableRow(Table table, const Row& row);

}  // namespace orvanta::devserver
