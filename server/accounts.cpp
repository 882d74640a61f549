#include "accounts.h"

#include <QRandomGenerator>

#include <algorithm>

#include "contracts/datetime.h"
#include "contracts/hlc.h"
#include "contracts/known_keys.h"

namespace orvanta::devserver {

namespace key = contracts::key;
using contracts::JsonObjectBuilder;
using contracts::Key;

namespace {

// The node of stamps the backend makes itself.
constexpr std::string_view kServerNode = "5e7e5e7e";

Json defaultWorkspaceSettings() {
    return contracts::parseJson(R"({
        "duration_format":"hh:mm",
        "rounding":{"enabled":false,"minutes":15,"mode":"nearest"},
        "required_fields":{"project":false,"task":false,"description":false,"tags":false,"custom_field_ids":[]},
        "force_timer":false,
        "lock":{"mode":"none","date":null,"days":null,"managers_bypass":true},
        "approvals":{"enabled":false,"period":"week"},
        "visibility":{"others_time":"admins","rates_managers":false,"rates_members_own":true},
        "creation":{"projects":"everyone","clients":"everyone","tags":"everyone","tasks":"everyone"},
        "billing_defaults":{"billable":true,"rate_minor":null,"cost_rate_minor":null},
        "timers":{"auto_stop_hours":null,"long_timer_alert_hours":null,"allow_future":false},
        "features":{"approvals":false,"time_off":false,"expenses":false,"invoices":false,
                    "scheduling":false,"kiosk":false,"gps":false,"custom_fields":false},
        "branding":{"logo_path":null,"accent_color":null},
        "timesheet_default_start":"09:00",
        "manager_rights":{"edit_team_time":false,"edit_own_locked":false,"view_invoices":false}})");
}

std::string slugFrom(const std::string& name) {
    std::string slug;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            slug += c;
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    if (slug.size() > 40) slug.resize(40);
    // A random tail keeps slugs unique without a lookup.
    return (slug.empty() ? std::string("ws") : slug) + "-" + randomHex(3);
}

}  // namespace

std::string ServerWriter::now() const {
    return contracts::formatUtc(wall_());
}

std::string ServerWriter::newId() const {
    return contracts::newUuidV7(wall_());
}

std::string ServerWriter::stamp() const {
    return contracts::formatHlc(wall_(), 0, kServerNode);
}

void ServerWriter::put(Table table, const Json& columns, const std::string& createdBy,
                       int64_t txid) {
    const auto& schema = contracts::tableSchema(table);
    JsonObjectBuilder row(columns);
    const Row before = db_.row(table, columns[key::id].asString());
    auto fill = [&](Key column, Json value) {
        if (schema.hasColumn(column) && !row.has(column)) row.set(column, std::move(value));
    };
    fill(key::created_at, before ? Json(before[key::created_at]) : Json::string(now()));
    fill(key::created_by, Json::string(createdBy));
    fill(key::deleted_at, Json());
    if (schema.hasColumn(key::updated_at)) row.set(key::updated_at, now());
    if (schema.hasColumn(key::_hlc) && !row.has(key::_hlc)) {
        row.set(key::_hlc, JsonObjectBuilder().set(key::star, stamp()).build());
    }
    if (schema.hasColumn(key::_txid)) row.set(key::_txid, std::to_string(txid));
    db_.putRow(table, Row(row.build()), txid);
}

std::string createWorkspace(ServerWriter& writer, const std::string& ownerId,
                            const std::string& name, int64_t txid) {
    const std::string id = writer.newId();
    writer.put(Table::workspaces,
               JsonObjectBuilder()
                   .set(key::id, id)
                   .set(key::name, name)
                   .set(key::slug, slugFrom(name))
                   .set(key::owner_id, ownerId)
                   .set(key::currency, "EUR")
                   .set(key::timezone, "UTC")
                   .set(key::week_start, Json(1))
                   .set(key::settings, defaultWorkspaceSettings())
                   .build(),
               ownerId, txid);
    addMembership(writer, id, ownerId, "owner", txid);
    return id;
}

void addMembership(ServerWriter& writer, const std::string& workspaceId, const std::string& userId,
                   const std::string& role, int64_t txid) {
    writer.put(Table::memberships,
               JsonObjectBuilder()
                   .set(key::id, writer.newId())
                   .set(key::workspace_id, workspaceId)
                   .set(key::user_id, userId)
                   .set(key::role, role)
                   .set(key::status, "active")
                   .set(key::weekly_capacity_s, Json())
                   .set(key::working_days, Json(31))
                   .set(key::joined_at, writer.now())
                   .set(key::deactivated_at, Json())
                   .build(),
               userId, txid);
}

std::variant<std::string, Refusal> createAccount(ServerWriter& writer, const NewAccount& account,
                                                 const PasswordHasher& passwords) {
    const auto at = account.email.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= account.email.size() ||
        account.email.size() > 320) {
        return Refusal{"Enter a valid e-mail address."};
    }
    if (account.password.size() < kMinPasswordLength) {
        return Refusal{"Choose a password of at least 8 characters."};
    }
    ServerDatabase& db = writer.db();
    if (db.accountByEmail(account.email))
        return Refusal{"That e-mail address already has an account."};

    const std::string userId = writer.newId();
    const std::string name = account.name.empty() ? account.email.substr(0, at) : account.name;
    db.write([&](int64_t txid) {
        db.addAccount(Account{userId, account.email, passwords.hash(account.password)});
        const std::string workspaceId =
            createWorkspace(writer, userId, name + "'s workspace", txid);
        writer.put(Table::profiles,
                   JsonObjectBuilder()
                       .set(key::id, userId)
                       .set(key::can_login, Json(true))
                       .set(key::email, account.email)
                       .set(key::full_name, name)
                       .set(key::avatar_path, Json())
                       .set(key::locale, "en")
                       .set(key::timezone, "UTC")
                       .set(key::date_format, "YYYY-MM-DD")
                       .set(key::time_format, "24h")
                       .set(key::week_start, Json(1))
                       .set(key::theme, "system")
                       .set(key::default_workspace_id, workspaceId)
                       .set(key::sync_epoch, Json(0))
                       .set(key::is_staff, Json(false))
                       .set(key::settings, contracts::JsonObjectBuilder().build())
                       .build(),
                   userId, txid);
        return true;
    });
    return userId;
}

}  // namespace orvanta::devserver
