// orvanta-devserver: the backend.
//   orvanta-devserver serve [--port 8470] [--listen ADDRESS] [--public-host NAME]... [--data DIR]
//   [--store sqlite|postgres --pg CONNINFO] [--workers N] [--access-ttl SECONDS] [--fonts DIR]
//   [--enable-fault-injection]
//   orvanta-devserver admin --data DIR [--store sqlite|postgres --pg CONNINFO] COMMAND [options]

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTextStream>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

#include "admin.h"
#include "dev_server.h"

using namespace orvanta::devserver;

namespace {

QString defaultDataDir() {
    // GenericDataLocation is shared by all programs of the user, so the folder name is added by
    // hand.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           "/orvanta-devserver";
}

// The value after `--name`, removing both from `arguments`.
QString takeOption(QStringList& arguments, const QString& name, const QString& fallback) {
    // Takes the first match only, so a repeated option needs repeated calls. A name that comes
    // last, without a value, counts as absent and stays in the list. Whatever follows the name is
    // its value, even if it looks like an option.
    const qsizetype at = arguments.indexOf(name);
    if (at < 0 || at + 1 >= arguments.size()) return fallback;
    const QString value = arguments.at(at + 1);
    arguments.remove(at, 2);
    return value;
}

// Where the rows live: SQLite in the data folder unless `--store postgres` names a database.
std::optional<StoreOptions> takeStore(QStringList& arguments, const QString& dataDir,
                                      QTextStream& err) {
    const QString store =
        takeOption(arguments, QStringLiteral("--store"), QStringLiteral("sqlite"));
    const QString conninfo = takeOption(arguments, QStringLiteral("--pg"), QString());
    // Both options are already out of the list here, whatever the outcome. A --pg without --store
    // postgres is an error rather than ignored, so nobody ends up on SQLite after naming a
    // database.
    if (store == QLatin1String("sqlite") && conninfo.isEmpty()) return StoreOptions{dataDir, {}};
    if (store == QLatin1String("postgres") && !conninfo.isEmpty()) {
        return StoreOptions{dataDir, conninfo.toStdString()};
    }
    err << "orvanta-devserver: --store is sqlite, or postgres with --pg CONNINFO\n";
    return std::nullopt;
}

// Connections are capped below the limit on open files; a server takes all it is allowed.
void raiseFileLimit() {
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // Raising the soft limit up to the hard one needs no privilege. The result is not checked:
        // if the call fails, the process goes on with the limit it had.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    // The application object must exist before arguments() is called; mid(1) drops the program's
    // own name.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // The mode has to be the first argument: "--data DIR serve" reads "--data" as the mode and
    // ends in the usage text.
    const QString mode = arguments.isEmpty() ? QString() : arguments.takeFirst();
    const QString dataDir = takeOption(arguments, QStringLiteral("--data"), defaultDataDir());

    if (mode != QLatin1String("serve") && mode != QLatin1String("admin")) {
        err << "usage: orvanta-devserver serve [--port 8470] [--listen ADDRESS] "
               "[--public-host NAME]... [--data DIR] "
               "[--store sqlite|postgres --pg CONNINFO] [--workers N] [--access-ttl SECONDS] "
               "[--fonts DIR] "
               "[--enable-fault-injection]\n"
               "       orvanta-devserver admin --data DIR [--store sqlite|postgres --pg CONNINFO] "
               "COMMAND [options]\n";
        // Exit status 2 stands for a wrong command line throughout main(), 1 for a failure while
        // starting or running.
        return 2;
    }
    // Taken before the modes part, since both need a store. With --data, --store and --pg removed,
    // runAdmin() gets just the command and its own options.
    const std::optional<StoreOptions> store = takeStore(arguments, dataDir, err);
    if (!store) return 2;
    if (mode == QLatin1String("admin")) {
        try {
            return runAdmin(*store, arguments);
        } catch (const std::exception& e) {
            err << "orvanta-devserver: " << e.what() << '\n';
            return 1;
        }
    }

    ServerOptions options;
    options.dataDir = dataDir;
    options.postgres = store->postgres;
    bool ok = true;
    const int port =
        takeOption(arguments, QStringLiteral("--port"), QStringLiteral("8470")).toInt(&ok);
    // toInt() gives 0 for text that is no number, and 0 is a valid port here, so without `ok` a
    // typo such as "84x0" would pass as port 0. The range check also keeps the later cast to
    // quint16 from wrapping.
    if (!ok || port < 0 || port > 65535) {
        err << "orvanta-devserver: --port must be a number from 0 to 65535\n";
        return 2;
    }
    options.auth.accessTtlSeconds =
        takeOption(arguments, QStringLiteral("--access-ttl"), QStringLiteral("3600"))
            .toLongLong(&ok);
    if (!ok || options.auth.accessTtlSeconds < 1) {
        err << "orvanta-devserver: --access-ttl must be a positive number of seconds\n";
        return 2;
    }
    // The default already in `options` stands when the variable is not set.
    options.publishableKey =
        qEnvironmentVariable("ORVANTA_PUBLISHABLE_KEY", options.publishableKey);
    // Several processes of one deployment sign with one secret, given in hex; never printed.
    options.auth.signingSecret = QByteArray::fromHex(qgetenv("ORVANTA_JWT_SECRET"));
    // A bare flag, so it is looked up directly: takeOption() would remove the argument after it as
    // its value.
    options.faultInjection = arguments.contains(QStringLiteral("--enable-fault-injection"));
    options.fontsDir = takeOption(arguments, QStringLiteral("--fonts"), QString());
    if (const QString workers = takeOption(arguments, QStringLiteral("--workers"), QString());
        !workers.isEmpty()) {
        // Reached only when a value was given; otherwise the default in ServerOptions stands.
        options.workers = workers.toInt(&ok);
        if (!ok || options.workers < 1) {
            err << "orvanta-devserver: --workers must be a positive number\n";
            return 2;
        }
    }
    const QString listen = takeOption(arguments, QStringLiteral("--listen"), QString());
    // setAddress() parses IP literals and does no name lookup, so "localhost" is refused here.
    // Without the option the default address is kept.
    if (!listen.isEmpty() && !options.listenAddress.setAddress(listen)) {
        err << "orvanta-devserver: --listen takes an IP address\n";
        return 2;
    }
    // Each call removes one --public-host pair, so the loop gathers them in the order given and
    // stops when takeOption() comes back empty.
    for (QString host;
         !(host = takeOption(arguments, QStringLiteral("--public-host"), QString())).isEmpty();) {
        options.publicHosts.push_back(host.toLatin1());
    }

    // Has to come before listening, because Server::listen() works out its connection cap from the
    // file limit in force at that moment.
    raiseFileLimit();
    try {
        DevServer server(options);
        const quint16 bound = server.listen(static_cast<quint16>(port));
        // An IPv6 address needs brackets in a URL, or its own colons would run into the one before
        // the port: "[::1]:8470".
        const QString address = options.listenAddress.protocol() == QAbstractSocket::IPv6Protocol
                                    ? '[' + options.listenAddress.toString() + ']'
                                    : options.listenAddress.toString();
        if (bound == 0) {
            err << "orvanta-devserver: cannot listen on " << address << ':' << port << '\n';
            return 1;
        }
        // Prints the bound port, not the requested one, as they differ when port 0 was asked for.
        // Qt::endl flushes, so a program reading this through a pipe sees the line at once.
        QTextStream(stdout) << "listening http://" << address << ':' << bound << Qt::endl;
        // `server` lives in this block, so it stays alive for as long as the event loop runs and
        // is destroyed before `app`.
        return app.exec();
    } catch (const std::exception& e) {
        err << "orvanta-devserver: " << e.what() << '\n';
        return 1;
    }
}
