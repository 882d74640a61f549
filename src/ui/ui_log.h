#pragma once

// The views' log category.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcUi)
