#pragma once

// Where a test's (or a benchmark's) backend keeps its rows: SQLite in its data folder, or, when
// `cluster` names a PostgreSQL cluster (the tests' is in ORVANTA_TEST_POSTGRES), a database of
// its own in that cluster, made for it and dropped after it.

#include <libpq-fe.h>

#include <QByteArray>
#include <QUuid>

#include <stdexcept>
#include <string>

namespace orvanta::devserver::testing {

class TestDatabase {
public:
    explicit TestDatabase(std::string cluster = qgetenv("ORVANTA_TEST_POSTGRES").toStdString())
        : cluster_(std::move(cluster)) {
        if (cluster_.empty()) return;
        name_ = "t_" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
        run("CREATE DATABASE " + name_);
        // Of a keyword given twice, libpq takes the last.
        conninfo_ = cluster_ + " dbname=" + name_;
    }
    ~TestDatabase() {
        if (!name_.empty()) run("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // The libpq connection string of the test's database; empty for SQLite.
    const std::string& conninfo() const { return conninfo_; }

    // The first column of the first row `sql` (the test's own) answers in the test's database.
    std::string scalar(const std::string& sql) const {
        PGconn* connection = PQconnectdb(conninfo_.c_str());
        PGresult* result = PQexec(connection, sql.c_str());
        const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0;
        const std::string value = ok ? PQgetvalue(result, 0, 0) : "";
        const std::string message = PQerrorMessage(connection);
        PQclear(result);
        PQfinish(connection);
        if (!ok) throw std::runtime_error("test database: " + message);
        return value;
    }

private:
    // `sql` is the fixture's own statement with a name it made.
    void run(const std::string& sql) const {
        PGconn* connection = PQconnectdb(cluster_.c_str());
        PGresult* result = PQexec(connection, sql.c_str());
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        const std::string message = PQerrorMessage(connection);
        PQclear(result);
        PQfinish(connection);
        if (!ok) throw std::runtime_error("test cluster: " + message);
    }

    std::string cluster_;
    std::string name_;
    std::string conninfo_;
};

}  // namespace orvanta::devserver::testing
