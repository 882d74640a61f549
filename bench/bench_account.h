#pragma once

// The benchmarks' account on the development backend's database, with typical time entries in
// its default workspace, and the link page's confirmation as the browser sends it for it.

#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <string>

#include "accounts.h"
#include "contracts/known_keys.h"
#include "fixtures.h"
#include "server_db.h"

namespace orvanta::bench {

// Creates the account and its entries in one transaction; answers the account's user id.
inline std::string seedBenchAccount(devserver::ServerDatabase& db, unsigned entries) {
    namespace key = contracts::key;
    devserver::ServerWriter writer(db, [] { return QDateTime::currentMSecsSinceEpoch(); });
    const std::string userId = std::get<std::string>(
        devserver::createAccount(writer, {"bench@orvanta.test", "bench-password", "Bench"}));
    const std::string workspace(
        db.row(contracts::Table::profiles, userId)[key::default_workspace_id].asString());
    db.write([&](int64_t txid) {
        for (unsigned i = 0; i < entries; ++i) {
            contracts::JsonObjectBuilder entry(contracts::parseJson(typicalEntryJson(i)));
            entry.set(key::workspace_id, workspace).set(key::user_id, userId);
            writer.put(contracts::Table::time_entries, entry.build(), userId, txid);
        }
        return true;
    });
    return userId;
}

// Answers the code of the program's link.
inline std::string confirmInBrowser(const QString& backendUrl, const QString& pageAddress) {
    const QString nonce =
        QUrlQuery(QUrl(pageAddress).fragment()).queryItemValue(QStringLiteral("nonce"));
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(backendUrl + "link"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network.post(
        request, "email=bench%40orvanta.test&password=bench-password&client=desktop&nonce=" +
                     nonce.toUtf8());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QUrl link(QString::fromUtf8(reply->rawHeader("Location")));
    reply->deleteLater();
    return QUrlQuery(link.query()).queryItemValue(QStringLiteral("code")).toStdString();
}

}  // namespace orvanta::bench
