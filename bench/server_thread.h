#pragma once

// The development backend on a thread of its own, as it would be in a process of its own: its
// work does not hold up the client's event loop.

#include <QThread>

#include <condition_variable>
#include <mutex>

#include "dev_server.h"

namespace orvanta::bench {

class ServerThread : public QThread {
public:
    explicit ServerThread(devserver::ServerOptions options) : options_(std::move(options)) {}
    ~ServerThread() override {
        quit();
        wait();
    }
    quint16 start() {
        QThread::start();
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return port_ != 0; });
        return port_;
    }

protected:
    void run() override {
        devserver::DevServer server(options_);
        {
            std::lock_guard lock(mutex_);
            port_ = server.listen(0);
        }
        ready_.notify_all();
        exec();
    }

private:
    devserver::ServerOptions options_;
    std::mutex mutex_;
    std::condition_variable ready_;
    quint16 port_ = 0;
};

}  // namespace orvanta::bench
