/*
 * Defines both log categories; debug messages stay off unless logging rules enable them.
 */
#include "sync/sync_log.h"

Q_LOGGING_CATEGORY(lcSync, "orvanta.sync", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSyncStore, "orvanta.sync.store", QtInfoMsg)
