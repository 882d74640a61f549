#pragma once

// The backend's side of sync and device registration: each pushed mutation checked, applied by
// the client's own rules over the server's rows and recorded in one transaction; pulls served
// page by page from one consistent snapshot.

#include <QByteArray>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth.h"
#include "contracts/json.h"
#include "contracts/sync_protocol.h"
#include "server_db.h"
#include "sync/mutation.h"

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
    // A pushed mutation that passed validation, as the later steps of its push read it.
    struct Pushed {
        const Caller& caller;
        JsonView record;
        std::string mutationId;
        Table table;
        sync::MutationOp op;
        std::string rowId;
        JsonView patch;
        Row existing;  // the row as stored; empty for a new row
    };

    // A mutation's result: its steps run in turn until one of them answers.
    Json pushOne(const Caller& caller, JsonView mutation, const std::string& source);
    // The mutation read for the steps that follow; or the answer to an invalid record or to a
    // mutation id used before (a repeated mutation is answered, not applied again).
    std::variant<Pushed, Json> admit(const Caller& caller, JsonView mutation);
    // The checks answer the mutation's rejection, or nothing when the write may go on:
    // who may write the row,
    std::optional<Json> authorise(const Pushed& pushed);
    // what the write may set,
    std::optional<Json> checkColumnRights(const Pushed& pushed);
    // and whether the sending device's clock runs too far ahead of this one.
    std::optional<Json> checkClock(const Pushed& pushed);
    // What the workspace's settings allow of an edited, added or deleted time entry.
    std::optional<Json> checkEntryRules(const Pushed& pushed, const std::string& source);
    // Applies and records the mutation in one write; the applied result.
    Json apply(const Pushed& pushed, const std::string& source);
    // A refusal of a write the caller may make hands back the row as stored, so the client's
    // copy follows the backend again; a refusal of access hands back nothing.
    Json refuse(const Pushed& pushed, contracts::ErrorCode code, std::string_view message);
    static Json deny(const Pushed& pushed, std::string_view message);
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
