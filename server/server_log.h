#pragma once

// The development backend's log lines. They never carry a token, a code or a password.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDevServer)
