#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "support/qt_printers.h"
#include "ui/catalog.h"

namespace orvanta::ui {
namespace {

TEST(Catalog, EnglishTextsAreTheProductWording) {
    const std::pair<const char*, const char*> cases[] = {
        {"common.appName", "Orvanta"},
        {"common.loading", "Loading\u2026"},
        {"common.signOut", "Sign out"},
        {"common.dismiss", "Dismiss"},
        {"desktop.tray.start", "Start timer"},
        {"desktop.tray.stop", "Stop timer"},
        {"desktop.tray.show", "Show Orvanta"},
        {"desktop.tray.web", "Open Orvanta on the web"},
        {"desktop.tray.autostart", "Start with Windows"},
        {"desktop.tray.quit", "Quit Orvanta"},
        {"desktop.tray.noDescription", "(no description)"},
        {"desktop.tray.shortcutsUnavailable", "Keyboard shortcuts unavailable on this desktop"},
        {"desktop.notify.started", "Timer started."},
        {"desktop.notify.stopped", "Timer stopped."},
        {"desktop.signedOut.pitch",
         "Start and stop your timer from the tray or with Ctrl+Alt+Shift+S. Everything syncs with "
         "Orvanta on the web and Android."},
        {"desktop.signedOut.waiting",
         "Finish signing in in your browser. Orvanta opens again when it\u2019s done."},
        {"desktop.window.syncStatus", "Sync status"},
        {"extension.notify.noWorkspace", "Create a workspace in Orvanta first."},
        {"extension.notify.failed", "Could not change the timer. Try again."},
        {"extension.signedOut.signIn", "Sign in with Orvanta"},
        {"extension.signedOut.create", "Create an account"},
        {"extension.signedOut.error.expired", "That sign-in request expired. Start again."},
        {"extension.signedOut.error.rate_limited",
         "Too many tries. Wait a minute, then start again."},
        {"extension.signedOut.error.network",
         "Can't reach Orvanta. Check your connection and start again."},
        {"extension.signedOut.error.failed", "Could not sign in. Start again."},
        {"extension.popup.notConfigured",
         "This build of the extension is missing its server settings."},
        {"extension.popup.noWorkspace", "Create a workspace in Orvanta to start tracking."},
        {"extension.popup.elapsed", "Elapsed time"},
        {"extension.popup.actionFailed", "That didn't work. Try again."},
        {"extension.popup.recent", "Recent entries"},
        {"extension.popup.empty", "No entries yet. Start the timer above."},
        {"extension.popup.break", "Break"},
        {"extension.popup.openApp", "Open Orvanta"},
        {"extension.popup.menu", "Account menu"},
        {"extension.popup.signedInAs", "Signed in as {email}"},
        {"extension.popup.signOutPending",
         "{count, plural, one {# change is} other {# changes are}} not synced yet and will be "
         "lost."},
        {"extension.popup.signOutAnyway", "Sign out anyway"},
        {"extension.popup.offline", "Offline"},
        {"extension.popup.notSynced", "Not synced yet"},
        {"extension.popup.syncFailed", "Sync failed"},
        {"extension.popup.updateRequired", "Update to sync"},
        {"extension.popup.rejected", "The server did not accept a change: {reason}"},
        {"extension.idle.title", "You were away"},
        {"extension.idle.body",
         "No activity from {from} to {to} ({duration}) while this timer ran:"},
        {"extension.idle.keep", "Keep the time"},
        {"extension.idle.discard", "Discard the idle time"},
        {"extension.idle.discardContinue", "Discard it and continue"},
        {"extension.idle.break", "Count it as a break and continue"},
        {"extension.idle.nothing",
         "The timer is no longer running, so there is nothing to change."},
        {"extension.idle.close", "Close"},
        {"tracker.noDescription", "(no description)"},
        {"tracker.start", "Start"},
        {"tracker.stop", "Stop"},
        {"tracker.timerBar", "Timer"},
        {"tracker.description", "Description"},
        {"tracker.whatAreYouWorkingOn", "What are you working on?"},
        {"tracker.project", "Project"},
        {"tracker.noProject", "No project"},
        {"tracker.today", "Today"},
        {"tracker.continueNamed", "Continue: {name}"},
        {"projects.noClient", "No client"},
        {"workspace.switch", "Workspace"},
        {"errors.unauthenticated", "Please sign in again."},
        {"errors.forbidden", "You don't have permission to do that."},
        {"errors.not_found", "We couldn't find that."},
        {"errors.validation_failed", "Some details are not valid."},
        {"errors.required_field_missing", "Fill in the required fields first."},
        {"errors.conflict_name_taken", "That name is already used."},
        {"errors.deleted", "This item was deleted."},
        {"errors.entry_locked", "This time entry is locked."},
        {"errors.rate_limited", "Too many requests. Try again shortly."},
        {"errors.protocol_outdated", "Update the app to keep syncing."},
        {"errors.internal", "Something went wrong on our side."},
        {"errors.idempotency_key_reused",
         "This Idempotency-Key was already used for a different request."},
        {"errors.payload_too_large", "The request is too large."},
    };
    // Keys with values give their raw pattern when called without them.
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(text(key), QString::fromUtf8(expected)) << key;
    }
}

TEST(Catalog, EnglishMessagesFormatTheirValues) {
    struct Case {
        const char* key;
        QVariantMap values;
        const char* expected;
    };
    const Case cases[] = {
        {"extension.popup.signOutPending",
         {{"count", 1}},
         "1 change is not synced yet and will be lost."},
        {"extension.popup.signOutPending",
         {{"count", 3}},
         "3 changes are not synced yet and will be lost."},
        {"extension.popup.signOutPending",
         {{"count", 0}},
         "0 changes are not synced yet and will be lost."},
        {"extension.popup.signOutPending",
         {{"count", 1234}},
         "1,234 changes are not synced yet and will be lost."},
        {"extension.popup.signedInAs",
         {{"email", "ana@example.com"}},
         "Signed in as ana@example.com"},
        {"extension.popup.signedInAs", {{"email", QVariant()}}, "Signed in as "},
        {"extension.popup.signedInAs", {}, "Signed in as {email}"},
        {"extension.idle.body",
         {{"from", "9:00"}, {"to", "9:30"}, {"duration", "0:30"}},
         "No activity from 9:00 to 9:30 (0:30) while this timer ran:"},
        {"extension.idle.body",
         {{"from", "9:00"}, {"to", "9:30"}},
         "No activity from {from} to {to} ({duration}) while this timer ran:"},
        {"extension.popup.rejected",
         {{"reason", text("errors.not_found")}},
         "The server did not accept a change: We couldn't find that."},
        {"no.such.key", {}, "no.such.key"},
        {"extension.popup", {}, "extension.popup"},
        {"Common.appName", {}, "Common.appName"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(c.key, c.values), QString::fromUtf8(c.expected)) << c.key;
    }
}

TEST(Catalog, PatternsFollowTheMessageFormatRules) {
    struct Case {
        const char* name;
        const char* pattern;
        QVariantMap values;
        const char* expected;
    };
    const char* const items = "{n, plural, =0 {no items} one {# item} other {# items}}";
    const Case cases[] = {
        {"quoted brace", "'{'literal'}' {x}", {{"x", "X"}}, "{literal} X"},
        {"doubled apostrophe", "It''s {x}", {{"x", "X"}}, "It's X"},
        {"lone apostrophe is text", "didn't {x}", {{"x", "X"}}, "didn't X"},
        {"quoted # in a branch", "{n, plural, other {'#' #}}", {{"n", 3}}, "# 3"},
        {"# outside a plural", "#{x}", {{"x", 1}}, "#1"},
        {"exact branch first", items, {{"n", 0}}, "no items"},
        {"category one", items, {{"n", 1}}, "1 item"},
        {"category other", items, {{"n", 2}}, "2 items"},
        {"fraction is other", items, {{"n", 1.5}}, "1.5 items"},
        {"numeric text", items, {{"n", "2"}}, "2 items"},
        {"text that is no number", items, {{"n", "many"}}, items},
        {"plural without other",
         "{n, plural, one {# item}}",
         {{"n", 1}},
         "{n, plural, one {# item}}"},
        {"unbalanced brace", "Hello {x", {{"x", "X"}}, "Hello {x"},
        {"absent value in another branch",
         "{n, plural, one {#} other {{x}}}",
         {{"n", 1}},
         "{n, plural, one {#} other {{x}}}"},
        {"nested argument",
         "{n, plural, one {# by {who}} other {# by {who}}}",
         {{"n", 2}, {"who", "Ana"}},
         "2 by Ana"},
        {"simple number is plain", "{x}", {{"x", 1234}}, "1234"},
        {"simple 64-bit number", "{x}", {{"x", qint64(12345678901)}}, "12345678901"},
        {"simple fraction", "{x}", {{"x", 0.1}}, "0.1"},
        {"number argument is grouped", "{x, number}", {{"x", 1234.5}}, "1,234.5"},
        {"styled number is not supported",
         "{x, number, percent}",
         {{"x", 1}},
         "{x, number, percent}"},
        {"select is not supported",
         "{x, select, a {A} other {B}}",
         {{"x", "a"}},
         "{x, select, a {A} other {B}}"},
        {"markup is literal text", "<b>{x}</b>", {{"x", "<i>&amp;</i>"}}, "<b><i>&amp;</i></b>"},
        {"values are not patterns", "{x}", {{"x", "{y} '{'"}}, "{y} '{'"},
    };
    for (const Case& c : cases) {
        const QByteArray json =
            QJsonDocument(QJsonObject{{"m", QString::fromUtf8(c.pattern)}}).toJson();
        const Catalog catalog = Catalog::fromJson(json);
        EXPECT_EQ(catalog.translate("m", c.values), QString::fromUtf8(c.expected)) << c.name;
        EXPECT_EQ(catalog.translate("m", c.values), QString::fromUtf8(c.expected))
            << c.name << " (again, from the parsed pattern)";
    }
}

TEST(Catalog, OnlyStringsReachedThroughObjectsAreMessages) {
    const Catalog catalog = Catalog::fromJson(R"({
        "a": {"b": "text", "n": 1, "list": ["x"], "empty": null, "c": {"d": "deep"}},
        "dotted.name": "hidden"
    })");
    const std::pair<const char*, const char*> cases[] = {
        {"a.b", "text"},        {"a.c.d", "deep"},
        {"a.n", "a.n"},         {"a.list", "a.list"},
        {"a.empty", "a.empty"}, {"a", "a"},
        {"a.b.c", "a.b.c"},     {"dotted.name", "dotted.name"},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(catalog.translate(key), QString::fromUtf8(expected)) << key;
    }
    EXPECT_EQ(Catalog::fromJson("[\"x\"]").translate("0"), "0");
    EXPECT_EQ(Catalog::fromJson("not json").translate("a.b"), "a.b");
}

}  // namespace
}  // namespace orvanta::ui
