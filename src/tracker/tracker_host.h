#pragma once

// What the tracker service needs of the program that hosts it: its build configuration, two
// storage areas, its name and version, and a few things only the host can do.

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <string_view>

#include "contracts/json.h"
#include "tracker/idle.h"

namespace orvanta::tracker {

struct Snapshot;

struct TrackerConfig {
    QString backendUrl;
    QString publishableKey;
    std::optional<QString> webAppUrl;
};

// `url` with every trailing "/" removed.
QString withoutTrailingSlashes(QString url);

// The web application's base URL, without trailing "/": the configuration's, else the one this
// program was built with.
QString webAppBase(const std::optional<TrackerConfig>& config);

// `local` survives restarts; `session` lives as long as the process.
enum class StorageArea { local, session };

class TrackerHost {
public:
    virtual ~TrackerHost() = default;

    // Nothing when the program was built without backend settings.
    virtual std::optional<TrackerConfig> config() const = 0;
    virtual QCoro::Task<std::optional<contracts::Json>> read(StorageArea area,
                                                             std::string_view key) = 0;
    virtual QCoro::Task<> write(StorageArea area, std::string_view key, contracts::Json value) = 0;
    virtual QCoro::Task<> remove(StorageArea area, std::string_view key) = 0;
    // The platform name of this front end ("desktop"): device platform and entries' source.
    virtual std::string kind() const = 0;
    virtual std::string appVersion() const = 0;
    // Where the user's secrets and local stores live.
    virtual QString dataDir() const = 0;
    virtual QCoro::Task<> setSyncTimer(bool on) = 0;
    virtual QCoro::Task<> onSnapshot(const Snapshot& snapshot) = 0;
    virtual QCoro::Task<> openUrl(QString url) = 0;
    virtual QCoro::Task<> showIdlePrompt() = 0;
    // How long without input before the shell reports the user idle.
    virtual int64_t idleThresholdMs() const { return kIdleThresholdMs; }
};

}  // namespace orvanta::tracker
