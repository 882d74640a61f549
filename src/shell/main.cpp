#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANTA_VERSION));
    if (QCoreApplication::arguments().contains(QStringLiteral("--version"))) {
        QTextStream(stdout) << "Orvanta " << QCoreApplication::applicationVersion() << '\n';
        return 0;
    }
    QTextStream(stderr) << "Orvanta: only --version is available in this build\n";
    return 2;
}
