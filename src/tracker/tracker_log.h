#pragma once

// The tracker service's log category.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcTracker)
