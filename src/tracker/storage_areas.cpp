#include "tracker/storage_areas.h"

#include <QFile>

#include "base/owner_only.h"

namespace orvanta::tracker {

using contracts::Json;
using contracts::JsonObjectBuilder;

namespace {

constexpr char kPrefix[] = "ov.desktop.";

std::string prefixed(const std::string& key) {
    return kPrefix + key;
}

}  // namespace

Json LocalStorageFile::load() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return Json();
    const QByteArray text = file.readAll();
    auto parsed = contracts::tryParseJson(
        std::string_view(text.constData(), static_cast<size_t>(text.size())));
    return parsed && parsed->isObject() ? *parsed : Json();
}

std::optional<Json> LocalStorageFile::read(const std::string& key) const {
    const Json all = load();
    const contracts::JsonView value = all.view().find(std::string_view(prefixed(key)));
    if (value.isAbsent()) return std::nullopt;
    return Json(value);
}

bool LocalStorageFile::write(const std::string& key, const std::optional<Json>& value) {
    const Json all = load();
    JsonObjectBuilder next;
    const std::string name = prefixed(key);
    for (uint32_t i = 0; i < all.view().size(); ++i) {
        if (all.view().nameAt(i) != name) next.setMember(all, i);
    }
    if (value) next.setNamed(name, *value);
    return base::replaceOwnerOnlyFile(path_, contracts::toJsonText(next.build()));
}

std::optional<Json> SessionStorage::read(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void SessionStorage::write(const std::string& key, const std::optional<Json>& value) {
    if (value) {
        values_[key] = *value;
    } else {
        values_.erase(key);
    }
}

}  // namespace orvanta::tracker
