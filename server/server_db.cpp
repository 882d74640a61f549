#include "server_db.h"

#include "contracts/known_keys.h"
#include "postgres_server_db.h"
#include "sqlite_server_db.h"

namespace orvanta::devserver {

namespace key = contracts::key;

std::unique_ptr<ServerDatabase> openServerDatabase(const StoreOptions& options) {
    if (!options.postgres.empty())
        return std::make_unique<PostgresServerDatabase>(options.postgres);
    return std::make_unique<SqliteServerDatabase>(options.dataDir);
}

std::optional<std::string> rowWorkspace(Table table, const Row& row) {
    JsonView v = row[table == Table::workspaces ? key::id : key::workspace_id];
    if (!v.isString()) return std::nullopt;
    return std::string(v.asString());
}

std::optional<std::string> rowUser(Table table, const Row& row) {
    JsonView v = row[table == Table::profiles ? key::id : key::user_id];
    if (!v.isString()) return std::nullopt;
    return std::string(v.asString());
}

Row parseStoredRow(std::string_view text) {
    return Row(contracts::parseJson(text));
}

std::string quotedTableList(std::span<const Table> tables) {
    std::string list;
    for (Table t : tables) {
        if (!list.empty()) list += ',';
        list += '\'';
        list += contracts::tableName(t);
        list += '\'';
    }
    return list;
}

std::string readableColumns() {
    std::string text;
    for (size_t t = 0; t < contracts::kTableCount; ++t) {
        const auto table = static_cast<Table>(t);
        text += contracts::tableName(table);
        text += ':';
        for (const contracts::Key column : contracts::tableSchema(table).authenticated.select) {
            text += column.name();
            text += ',';
        }
        text += '\n';
    }
    return text;
}

}  // namespace orvanta::devserver
