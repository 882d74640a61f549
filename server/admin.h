#pragma once

// The admin command line: accounts, workspaces, members, clients, projects, epochs, purging and
// the demo data set.

#include <QString>
#include <QStringList>

#include "base/wall_clock.h"
#include "server_db.h"

namespace orvanta::devserver {

// Runs one admin command over the store; prints its result to standard output and answers the
// exit status. `wall` is the clock (milliseconds), the system's when empty.
int runAdmin(const StoreOptions& store, const QStringList& arguments, base::WallClock wall = {});

// Where `seed-demo` leaves the demo account's password, for its owner alone.
QString demoPasswordFile(const QString& dataDir);

}  // namespace orvanta::devserver
