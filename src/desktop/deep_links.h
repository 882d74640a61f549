#pragma once

// The deep-link facility: the URLs of the program's scheme among its own start-up arguments,
// and those that arrive later, handed over by a second launch.

#include <QLatin1String>
#include <QObject>
#include <QString>
#include <QStringList>

namespace orvanta::desktop {

inline constexpr QLatin1String kNewUrlEvent("deep-link://new-url");

class DeepLinks : public QObject {
    Q_OBJECT

public:
    DeepLinks(QString scheme, const QStringList& startArguments, QObject* parent = nullptr);

    const QStringList& currentUrls() const { return currentUrls_; }
    // Sends the URLs of the scheme among `arguments`, when there are any, as newly arrived.
    void deliver(const QStringList& arguments);

signals:
    // kNewUrlEvent
    void newUrls(const QStringList& urls);

private:
    QStringList urlsOfScheme(const QStringList& arguments) const;

    QString scheme_;
    QStringList currentUrls_;
};

}  // namespace orvanta::desktop
