#pragma once

// Creating accounts and the rows every account starts with, for the sign-up page and the admin
// command line alike.

#include <optional>
#include <string>
#include <variant>

#include "auth.h"
#include "server_db.h"

namespace orvanta::devserver {

// Stamps of rows the backend writes itself.
class ServerWriter {
public:
    ServerWriter(ServerDatabase& db, WallClock wall) : db_(db), wall_(std::move(wall)) {}

    // Stores the row with its common columns filled in (creation, update, txid, and a "*" stamp
    // unless the columns carry their own `_hlc`).
    void put(Table table, const Json& columns, const std::string& createdBy, int64_t txid);
    std::string now() const;
    std::string newId() const;
    // An HLC of the backend's own node for now.
    std::string stamp() const;
    ServerDatabase& db() { return db_; }

private:
    ServerDatabase& db_;
    WallClock wall_;
};

struct NewAccount {
    std::string email;
    std::string password;
    std::string name;
};

// Why an account was not created, in words for the person signing up.
struct Refusal {
    std::string reason;
};

// The account, its profile, a personal workspace and the owner membership, in one transaction.
// Answers the user id, or why it was refused (an e-mail already used, a weak password).
std::variant<std::string, Refusal> createAccount(
    ServerWriter& writer, const NewAccount& account,
    const PasswordHasher& passwords = PasswordHasher());

// A workspace owned by `ownerId`, with the owner's membership; answers its id.
std::string createWorkspace(ServerWriter& writer, const std::string& ownerId,
                            const std::string& name, int64_t txid);
void addMembership(ServerWriter& writer, const std::string& workspaceId, const std::string& userId,
                   const std::string& role, int64_t txid);

inline constexpr size_t kMinPasswordLength = 8;

}  // namespace orvanta::devserver
