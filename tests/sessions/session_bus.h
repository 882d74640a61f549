#pragma once

// A session bus of the tests' own (dbus-daemon on a socket in a folder the caller owns), and the
// start-up steps the tests' desktops share.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace orvanta::e2e {

// Starts a program and reads the first line it prints, which names what it serves; empty when it
// printed nothing in time.
QString startAndReadFirstLine(QProcess& process, const QString& program,
                              const QStringList& arguments);

// Terminates the process, and kills it when it does not end.
void stop(QProcess& process);

// Starts dbus-daemon listening in `directory` and answers its address, empty when it did not
// start. With `activation`, the bus starts the services the system has installed when they are
// called (a desktop portal and its back end); without, nothing but the tests and the programs
// they start talks on it.
QString startSessionBus(QProcess& bus, const QString& directory, bool activation = false);

// The processes the bus started for services it activated, by the IDs the bus reports, so that
// they end with the tests: they would outlive the bus.
void stopActivatedServices(const QString& busAddress, const QStringList& serviceNames);

}  // namespace orvanta::e2e
