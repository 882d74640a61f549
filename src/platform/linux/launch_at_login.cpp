/*
 * Turns launch at login on by writing a desktop entry for the program and off by deleting it. The
 * file is the only state: isEnabled looks for it on each call and does not read its contents, so a
 * change made outside the program shows at once. enable and disable return an empty Failure on
 * success and a text otherwise.
 */
#include "platform/launch_at_login.h"

#include <QFile>
#include <QStandardPaths>

#include "platform/linux/desktop_entry.h"

namespace orvanta::platform {

namespace {

// An autostart entry in $XDG_CONFIG_HOME/autostart, which desktops start at login.
class AutostartEntry : public LaunchAtLogin {
public:
    // With the default config folder and a fileName of "foo", path_ is
    // ~/.config/autostart/foo.desktop.
    AutostartEntry(const AppEntry& app, const std::vector<std::string>& arguments)
        : app_(app),
          arguments_(arguments),
          path_(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                QStringLiteral("/autostart/") + QString::fromStdString(app.fileName) +
                QStringLiteral(".desktop")) {}

    bool isEnabled() override { return QFile::exists(path_); }

    Failure enable() override {
        QStringList command = {QString::fromStdString(app_.executable)};
        for (const std::string& argument : arguments_)
            command.append(QString::fromStdString(argument));
        const std::optional<QString> exec = desktopExecValue(command);
        if (!exec) return "the program's path holds a control character";
        return writeFileIfChanged(path_,
                                  desktopEntry(QString::fromStdString(app_.name), *exec,
                                               {QStringLiteral("X-GNOME-Autostart-enabled=true")}));
    }

    Failure disable() override {
        QFile file(path_);
        // Disabling what is not enabled counts as success; only a file that exists and cannot be
        // removed gives an error.
        if (!file.exists() || file.remove()) return std::nullopt;
        return (path_ + QStringLiteral(": ") + file.errorString()).toStdString();
    }

private:
    AppEntry app_;
    std::vector<std::string> arguments_;
    QString path_;
};

}  // namespace

std::unique_ptr<LaunchAtLogin> createLaunchAtLogin(const AppEntry& app,
                                                   const std::vector<std::string>& arguments) {
    return std::make_unique<AutostartEntry>(app, arguments);
}

}  // namespace orvanta::platform
