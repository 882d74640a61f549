#pragma once

// Whether the system reports a network connection, and when it comes back. The program sets it
// from the platform's network watch; tests set it by hand.

#include <QObject>

namespace orvanta::ui {

class NetworkStatus : public QObject {
    Q_OBJECT
public:
    explicit NetworkStatus(QObject* parent = nullptr) : QObject(parent) {}
    bool online() const { return online_; }
    void setOnline(bool online);

signals:
    void onlineChanged(bool online);

private:
    bool online_ = true;
};

}  // namespace orvanta::ui
