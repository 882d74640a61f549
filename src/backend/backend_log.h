#pragma once

// The backend client's log categories: calls under "orvanta.backend", the session and its secret
// store under "orvanta.backend.auth". Calls are logged by path and status only: headers carry
// the tokens, bodies may carry codes, and neither is ever logged.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcBackend)
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
