#pragma once

// The host's two storage areas. `local` survives restarts: one JSON object in a file of the
// data folder, its keys prefixed "ov.desktop.", replaced whole and atomically on each write, so
// a crash leaves the old content or the new, never a mix. `session` lives in memory.

#include <QString>

#include <map>
#include <optional>
#include <string>

#include "contracts/json.h"

namespace orvanta::tracker {

class LocalStorageFile {
public:
    explicit LocalStorageFile(QString path) : path_(std::move(path)) {}

    // Nothing when the key is absent or the file cannot be read as a JSON object.
    std::optional<contracts::Json> read(const std::string& key) const;
    // Nothing removes the key. False when the file could not be written.
    bool write(const std::string& key, const std::optional<contracts::Json>& value);

private:
    contracts::Json load() const;

    QString path_;
};

class SessionStorage {
public:
    std::optional<contracts::Json> read(const std::string& key) const;
    void write(const std::string& key, const std::optional<contracts::Json>& value);

private:
    std::map<std::string, contracts::Json, std::less<>> values_;
};

}  // namespace orvanta::tracker
