#pragma once

// Object keys known at compile time, with fixed ids: every registry column, every field of the
// protocol, mutation, clock and outbox records. Ids follow this order, so a time-entry row keeps
// its columns in registry order. The second argument says whether string values under the key
// repeat across rows and are shared (see Key::sharesValues).

#include "contracts/json.h"

#define ORVANTA_KNOWN_KEYS(X)                                    \
    X(star, "*", false)                                          \
    X(id, "id", false)                                           \
    X(workspace_id, "workspace_id", true)                        \
    X(user_id, "user_id", true)                                  \
    X(project_id, "project_id", true)                            \
    X(task_id, "task_id", true)                                  \
    X(description, "description", false)                         \
    X(start_at, "start_at", false)                               \
    X(end_at, "end_at", false)                                   \
    X(duration_s, "duration_s", false)                           \
    X(billable, "billable", false)                               \
    X(tag_ids, "tag_ids", true)                                  \
    X(type, "type", true)                                        \
    X(rate_minor, "rate_minor", false)                           \
    X(cost_rate_minor, "cost_rate_minor", false)                 \
    X(currency, "currency", true)                                \
    X(approval_status, "approval_status", true)                  \
    X(approval_request_id, "approval_request_id", false)         \
    X(invoice_id, "invoice_id", false)                           \
    X(custom_fields, "custom_fields", false)                     \
    X(tz, "tz", true)                                            \
    X(source, "source", true)                                    \
    X(source_ref, "source_ref", false)                           \
    X(location_start, "location_start", false)                   \
    X(location_end, "location_end", false)                       \
    X(end_src, "end_src", true)                                  \
    X(created_by, "created_by", true)                            \
    X(created_at, "created_at", false)                           \
    X(updated_at, "updated_at", false)                           \
    X(deleted_at, "deleted_at", false)                           \
    X(_hlc, "_hlc", false)                                       \
    X(_txid, "_txid", false)                                     \
    X(can_login, "can_login", false)                             \
    X(email, "email", false)                                     \
    X(full_name, "full_name", false)                             \
    X(avatar_path, "avatar_path", false)                         \
    X(locale, "locale", true)                                    \
    X(timezone, "timezone", true)                                \
    X(date_format, "date_format", true)                          \
    X(time_format, "time_format", true)                          \
    X(week_start, "week_start", false)                           \
    X(theme, "theme", true)                                      \
    X(default_workspace_id, "default_workspace_id", true)        \
    X(sync_epoch, "sync_epoch", false)                           \
    X(is_staff, "is_staff", false)                               \
    X(settings, "settings", false)                               \
    X(name, "name", false)                                       \
    X(slug, "slug", false)                                       \
    X(owner_id, "owner_id", true)                                \
    X(role, "role", true)                                        \
    X(status, "status", true)                                    \
    X(hourly_rate_minor, "hourly_rate_minor", false)             \
    X(weekly_capacity_s, "weekly_capacity_s", false)             \
    X(working_days, "working_days", false)                       \
    X(kiosk_pin_hash, "kiosk_pin_hash", false)                   \
    X(joined_at, "joined_at", false)                             \
    X(deactivated_at, "deactivated_at", false)                   \
    X(group_id, "group_id", true)                                \
    X(manager_id, "manager_id", true)                            \
    X(scope_type, "scope_type", true)                            \
    X(scope_id, "scope_id", true)                                \
    X(address, "address", false)                                 \
    X(note, "note", false)                                       \
    X(archived_at, "archived_at", false)                         \
    X(client_id, "client_id", true)                              \
    X(color, "color", false)                                     \
    X(visibility, "visibility", true)                            \
    X(billable_default, "billable_default", false)               \
    X(estimate, "estimate", false)                               \
    X(is_template, "is_template", false)                         \
    X(principal_type, "principal_type", true)                    \
    X(principal_id, "principal_id", true)                        \
    X(estimate_s, "estimate_s", false)                           \
    X(assignee_ids, "assignee_ids", true)                        \
    X(entity, "entity", true)                                    \
    X(options, "options", false)                                 \
    X(required, "required", false)                               \
    X(default_value, "default_value", false)                     \
    X(sort, "sort", false)                                       \
    X(field_id, "field_id", true)                                \
    X(value, "value", false)                                     \
    X(payload, "payload", false)                                 \
    X(read_at, "read_at", false)                                 \
    X(token_hash, "token_hash", false)                           \
    X(invited_by, "invited_by", true)                            \
    X(expires_at, "expires_at", false)                           \
    X(accepted_at, "accepted_at", false)                         \
    X(revoked_at, "revoked_at", false)                           \
    X(platform, "platform", true)                                \
    X(app_version, "app_version", false)                         \
    X(protocol, "protocol", false)                               \
    X(push_token, "push_token", false)                           \
    X(last_seen_at, "last_seen_at", false)                       \
    X(key, "key", false)                                         \
    X(duration_format, "duration_format", false)                 \
    X(rounding, "rounding", false)                               \
    X(enabled, "enabled", false)                                 \
    X(minutes, "minutes", false)                                 \
    X(mode, "mode", false)                                       \
    X(required_fields, "required_fields", false)                 \
    X(project, "project", false)                                 \
    X(task, "task", false)                                       \
    X(tags, "tags", false)                                       \
    X(custom_field_ids, "custom_field_ids", false)               \
    X(force_timer, "force_timer", false)                         \
    X(lock, "lock", false)                                       \
    X(date, "date", false)                                       \
    X(days, "days", false)                                       \
    X(managers_bypass, "managers_bypass", false)                 \
    X(approvals, "approvals", false)                             \
    X(period, "period", false)                                   \
    X(others_time, "others_time", false)                         \
    X(rates_managers, "rates_managers", false)                   \
    X(rates_members_own, "rates_members_own", false)             \
    X(creation, "creation", false)                               \
    X(projects, "projects", false)                               \
    X(clients, "clients", false)                                 \
    X(tasks, "tasks", false)                                     \
    X(billing_defaults, "billing_defaults", false)               \
    X(timers, "timers", false)                                   \
    X(auto_stop_hours, "auto_stop_hours", false)                 \
    X(long_timer_alert_hours, "long_timer_alert_hours", false)   \
    X(allow_future, "allow_future", false)                       \
    X(features, "features", false)                               \
    X(time_off, "time_off", false)                               \
    X(expenses, "expenses", false)                               \
    X(invoices, "invoices", false)                               \
    X(scheduling, "scheduling", false)                           \
    X(kiosk, "kiosk", false)                                     \
    X(gps, "gps", false)                                         \
    X(branding, "branding", false)                               \
    X(logo_path, "logo_path", false)                             \
    X(accent_color, "accent_color", false)                       \
    X(timesheet_default_start, "timesheet_default_start", false) \
    X(manager_rights, "manager_rights", false)                   \
    X(edit_team_time, "edit_team_time", false)                   \
    X(edit_own_locked, "edit_own_locked", false)                 \
    X(view_invoices, "view_invoices", false)                     \
    X(seconds, "seconds", false)                                 \
    X(amount_minor, "amount_minor", false)                       \
    X(reset, "reset", false)                                     \
    X(alert_pct, "alert_pct", false)                             \
    X(lat, "lat", false)                                         \
    X(lng, "lng", false)                                         \
    X(accuracy_m, "accuracy_m", false)                           \
    X(choices, "choices", false)                                 \
    X(mutation_id, "mutation_id", false)                         \
    X(hlc, "hlc", false)                                         \
    X(op, "op", true)                                            \
    X(patch, "patch", false)                                     \
    X(new_id, "new_id", false)                                   \
    X(at, "at", false)                                           \
    X(device_id, "device_id", false)                             \
    X(mutations, "mutations", false)                             \
    X(results, "results", false)                                 \
    X(server_time, "server_time", false)                         \
    X(code, "code", false)                                       \
    X(message, "message", false)                                 \
    X(row, "row", false)                                         \
    X(cursor, "cursor", false)                                   \
    X(after, "after", false)                                     \
    X(limit, "limit", false)                                     \
    X(txid, "txid", false)                                       \
    X(t, "t", true)                                              \
    X(changes, "changes", false)                                 \
    X(has_more, "has_more", false)                               \
    X(next_after, "next_after", false)                           \
    X(round_xmin, "round_xmin", false)                           \
    X(epoch, "epoch", false)                                     \
    X(purge_horizon, "purge_horizon", false)                     \
    X(title, "title", false)                                     \
    X(detail, "detail", false)                                   \
    X(request_id, "request_id", false)                           \
    X(errors, "errors", false)                                   \
    X(path, "path", false)                                       \
    X(lock_reason, "lock_reason", false)                         \
    X(offsetMs, "offsetMs", false)                               \
    X(measuredAt, "measuredAt", false)                           \
    X(seq, "seq", false)                                         \
    X(mutation, "mutation", false)                               \
    X(createdAt, "createdAt", false)                             \
    X(attempts, "attempts", false)                               \
    X(lastError, "lastError", false)                             \
    X(acked, "acked", false)                                     \
    X(p_device_id, "p_device_id", false)                         \
    X(p_platform, "p_platform", false)                           \
    X(p_app_version, "p_app_version", false)                     \
    X(p_protocol, "p_protocol", false)                           \
    X(p_locale, "p_locale", false)                               \
    X(p_mutations, "p_mutations", false)                         \
    X(p_workspace_id, "p_workspace_id", false)                   \
    X(p_cursor, "p_cursor", false)                               \
    X(p_after, "p_after", false)                                 \
    X(p_limit, "p_limit", false)                                 \
    X(resync, "resync", false)                                   \
    X(reason, "reason", false)                                   \
    X(kind, "kind", false)                                       \
    X(stream, "stream", false)                                   \
    X(rows, "rows", false)                                       \
    X(outbox, "outbox", false)                                   \
    X(meta, "meta", false)                                       \
    X(rec, "rec", false)                                         \
    X(timer, "timer", false)                                     \
    X(startMs, "startMs", false)                                 \
    X(labels, "labels", false)                                   \
    X(start, "start", false)                                     \
    X(stop, "stop", false)                                       \
    X(show, "show", false)                                       \
    X(web, "web", false)                                         \
    X(autostart, "autostart", false)                             \
    X(quit, "quit", false)                                       \
    X(noDescription, "noDescription", false)                     \
    X(shortcutsUnavailable, "shortcutsUnavailable", false)       \
    X(arguments, "arguments", false)                             \
    X(workingDirectory, "workingDirectory", false)               \
    X(access_token, "access_token", false)                       \
    X(refresh_token, "refresh_token", false)

namespace orvanta::contracts {

namespace detail {
enum class KnownKey : uint32_t {
#define ORVANTA_KNOWN_KEY_ENUM(ident, text, shared) ident,
    ORVANTA_KNOWN_KEYS(ORVANTA_KNOWN_KEY_ENUM)
#undef ORVANTA_KNOWN_KEY_ENUM
        count
};
}  // namespace detail

namespace key {
#define ORVANTA_KNOWN_KEY_CONST(ident, text, shared) \
    inline constexpr Key ident{static_cast<uint32_t>(detail::KnownKey::ident)};
ORVANTA_KNOWN_KEYS(ORVANTA_KNOWN_KEY_CONST)
#undef ORVANTA_KNOWN_KEY_CONST
}  // namespace key

}  // namespace orvanta::contracts
