#pragma once

// The per-user local database: the replica's base rows, the outbox and a few metadata values,
// loaded once when the engine opens and changed only by atomic commits.

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "contracts/entity_model.h"
#include "contracts/json.h"
#include "sync/mutation.h"

namespace orvanta::sync {

class LocalStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StoredRow {
    Table table;
    std::string id;
    std::string stream;  // "" for the user stream, else the workspace id
    Row row;
};

// A row as it is read: the texts live until the reader returns.
struct StoredRowView {
    Table table;
    std::string_view id;
    std::string_view stream;
    Row row;
};

struct StoreContents {
    std::vector<StoredRow> rows;       // by table name, then id
    std::vector<OutboxRecord> outbox;  // ascending seq
    std::map<std::string, Json, std::less<>> meta;
};

namespace store_op {
struct PutRow {
    Table table;
    std::string id;
    std::string stream;
    Row row;
    contracts::SharedText text;  // the row's JSON text, when known already; else written out
};
struct DeleteRow {
    Table table;
    std::string id;
};
struct PutOutbox {
    OutboxRecord record;
};
struct DeleteOutbox {
    int64_t seq;
};
// A null value deletes the key.
struct PutMeta {
    std::string key;
    Json value;
};
}  // namespace store_op

using StoreOp = std::variant<store_op::PutRow, store_op::DeleteRow, store_op::PutOutbox,
                             store_op::DeleteOutbox, store_op::PutMeta>;

class LocalStore {
public:
    virtual ~LocalStore() = default;
    // Everything the store holds, read in one transaction.
    StoreContents load();
    // Like load(), but hands each row to `eachRow` as it is read instead of keeping it in the
    // contents, so opening a large store holds no second list of its rows (nor copies of their
    // ids).
    virtual StoreContents load(const std::function<void(StoredRowView&&)>& eachRow) = 0;
    // Applies the operations in order, all or nothing; later operations win on the same key.
    virtual void commit(const std::vector<StoreOp>& operations) = 0;
    // The same, done where it keeps the caller's thread free to go on with other work until
    // the commit ends (a store may do it right away); other calls wait for it.
    virtual QCoro::Task<> commitAside(std::vector<StoreOp> operations) {
        commit(operations);
        co_return;
    }
    // Gives back what its caches hold beyond what it needs now (after a download).
    virtual void releaseMemory() {}
    // Releases the connection for good; later operations fail.
    virtual void close() = 0;
};

// The store named `name` ("ov-" + user id) in the application data folder. The connection is
// opened on first use; a failed opening is retried by the next operation. While it is open no
// other connection, in this process or another, can use the same database.
std::unique_ptr<LocalStore> openLocalStore(const std::string& name);
// Removes the database and its side files.
void deleteLocalStore(const std::string& name);

}  // namespace orvanta::sync
