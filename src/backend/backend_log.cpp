#include "backend/backend_log.h"

Q_LOGGING_CATEGORY(lcBackend, "orvanta.backend", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAuth, "orvanta.backend.auth", QtInfoMsg)
