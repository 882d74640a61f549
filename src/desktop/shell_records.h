#pragma once

// The records that cross the shell bridge: the running timer as the tray shows it and the
// tray's seven texts. The shell reads them from the JSON arguments of its commands and refuses
// a record that does not fit; the UI side builds those arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <QString>

#include "contracts/json.h"

namespace orvanta::desktop {

struct Timer {
    int64_t startMs = 0;  // start of the running entry, ms since 1970
    QString description;
    int64_t offsetMs = 0;  // added to the computer's clock to get the tracker's clock

    friend bool operator==(const Timer&, const Timer&) = default;
};

// The tray's texts; the defaults hold until the UI layer sends its catalog's texts.
struct Labels {
    QString start = QStringLiteral("Start timer");
    QString stop = QStringLiteral("Stop timer");
    QString show = QStringLiteral("Show Orvanta");
    QString web = QStringLiteral("Open Orvanta on the web");
#ifdef Q_OS_WIN
    QString autostart = QStringLiteral("Start with Windows");
#else
    QString autostart = QStringLiteral("Start at login");
#endif
    QString quit = QStringLiteral("Quit Orvanta");
    QString noDescription = QStringLiteral("(no description)");
    QString shortcutsUnavailable = QStringLiteral("Keyboard shortcuts unavailable on this desktop");

    friend bool operator==(const Labels&, const Labels&) = default;
};

// A command's arguments that do not fit its records; the text names the command, the argument
// and, for a record, the offending field.
struct ArgumentError {
    std::string text;
};

template <typename T>
using CheckedArguments = std::variant<T, ArgumentError>;

// `set_timer`: {"timer": Timer or null}; a missing `timer` means null.
CheckedArguments<std::optional<Timer>> readSetTimerArguments(contracts::JsonView arguments);
// `set_labels`: {"labels": Labels}, every text required.
CheckedArguments<Labels> readSetLabelsArguments(contracts::JsonView arguments);
// `set_idle_threshold`: {"seconds": unsigned 64-bit integer}.
CheckedArguments<uint64_t> readSetIdleThresholdArguments(contracts::JsonView arguments);

contracts::Json setTimerArguments(const std::optional<Timer>& timer);
contracts::Json setLabelsArguments(const Labels& labels);
contracts::Json setIdleThresholdArguments(uint64_t seconds);

}  // namespace orvanta::desktop
