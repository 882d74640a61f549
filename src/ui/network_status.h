#pragma once

// Whether the system reports a network connection, and when it comes back.

#include <QObject>

namespace orvanta::ui {

class NetworkStatus : public QObject {
    Q_OBJECT
public:
    explicit NetworkStatus(QObject* parent = nullptr) : QObject(parent) {}
    // Follows the system's reachability through NetworkManager or Windows' network list
    // manager; online where neither answers.
    void followSystem();
    bool online() const { return online_; }
    void setOnline(bool online);

signals:
    void onlineChanged(bool online);

private:
    bool online_ = true;
};

}  // namespace orvanta::ui
