#pragma once

// The engine's log categories: its passes under "orvanta.sync", the SQLite store (openings,
// locks, checkpoints) under "orvanta.sync.store".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSync)
Q_DECLARE_LOGGING_CATEGORY(lcSyncStore)
