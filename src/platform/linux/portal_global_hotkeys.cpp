/*
 * Collects hotkeys, hands them to the desktop portal in one batch and passes its signals on to the
 * handler. The first registerHotkey schedules createSession; its answer reaches onSessionCreated,
 * which subscribes to presses and releases and asks for the binding, and onBound takes the answer
 * to that. Activated and Deactivated then go through report, which finds the hotkey by its id.
 * Since each step starts from the event loop, trouble with the portal shows only after
 * registerHotkey has returned, and goes to the unavailable callback through fail.
 */
#include "platform/linux/portal_global_hotkeys.h"

#include <utility>
#include <vector>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

namespace orvanta::platform {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionToken = QStringLiteral("orvanta_hotkeys");

// One entry of the portal's a(sa{sv}): an id and its description and preferred trigger.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

// Writes the structure (sa{sv}); the id must come before the properties, here and in the reading
// operator, to match that signature.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// The trigger as the XDG shortcuts format writes it: "CTRL+ALT+SHIFT+s".
QString preferredTrigger(const Hotkey& hotkey) {
    QString trigger;
    if (hotkey.modifiers & kControl) trigger += QStringLiteral("CTRL+");
    if (hotkey.modifiers & kAlt) trigger += QStringLiteral("ALT+");
    if (hotkey.modifiers & kShift) trigger += QStringLiteral("SHIFT+");
    return trigger + QChar::fromLatin1(keyLetter(hotkey.key)).toLower();
}

// report builds this text again to find the hotkey a signal means, so two hotkeys are told apart
// only by their texts.
QString shortcutId(const Hotkey& hotkey) {
    return QString::fromStdString(hotkeyText(hotkey));
}

}  // namespace

}  // namespace orvanta::platform

// The macro specialises a Qt template, so it has to stand at global scope, which is why the
// namespace closes before it and opens again after.
Q_DECLARE_METATYPE(orvanta::platform::PortalShortcut)

namespace orvanta::platform {

namespace {

// moc requires QObject to be the first base class.
class PortalGlobalHotkeys : public QObject, public GlobalHotkeys {
    Q_OBJECT

public:
    PortalGlobalHotkeys(HotkeyHandler handler, HotkeysUnavailable unavailable)
        : handler_(std::move(handler)), unavailable_(std::move(unavailable)) {
        // QtDBus cannot marshal a custom type it has not been told of, so both are registered
        // before createSession puts shortcuts_ into a message.
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcuts>();
    }

    Failure registerHotkey(const Hotkey& hotkey, const std::string& description) override {
        // The portal takes the shortcuts with the session, which opens once they are all given.
        if (sessionAsked_) return "registered after the shortcuts went to the desktop portal";
        // Only the first hotkey sets the timer. Three registered in a row before the event loop
        // runs again thus lead to one createSession that sends all three.
        if (hotkeys_.empty()) QTimer::singleShot(0, this, &PortalGlobalHotkeys::createSession);
        hotkeys_.push_back(hotkey);
        shortcuts_.append({shortcutId(hotkey),
                           {{QStringLiteral("description"), QString::fromStdString(description)},
                            {QStringLiteral("preferred_trigger"), preferredTrigger(hotkey)}}});
        // Success here means only that the hotkey is in the batch; a later refusal by the portal
        // comes through unavailable_.
        return std::nullopt;
    }

private slots:
    void onSessionCreated(uint response, const QVariantMap& results) {
        if (response != 0) return fail(QStringLiteral("the desktop portal did not open a session"));
        // The handle arrives as a string; it is wrapped as an object path to go back to the
        // portal, and report compares signals with it. The signals are connected before the
        // binding is asked for, so no early press is missed.
        session_ = results.value(QStringLiteral("session_handle")).toString();
        bus_.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"),
                     this, SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        bus_.connect(kPortalService, kPortalPath, kShortcutsInterface,
                     QStringLiteral("Deactivated"), this,
                     SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        // Newer portals take the shortcuts here; KDE's 5.27 only those given to the session.
        request(QStringLiteral("BindShortcuts"), QStringLiteral("orvanta_bind"),
                {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts_),
                 QString()},
                {}, SLOT(onBound(uint, QVariantMap)));
    }

    // The triggers the portal settled on are not read. Presses are matched by id, so a shortcut
    // bound to other keys still reports the hotkey that was registered.
    void onBound(uint response, const QVariantMap&) {
        if (response != 0) fail(QStringLiteral("the desktop portal did not bind the shortcuts"));
    }

    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                     const QVariantMap&) {
        report(session, id, KeyState::pressed);
    }

    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                       const QVariantMap&) {
        report(session, id, KeyState::released);
    }

private:
    void createSession() {
        // Set before the bus is checked, so registerHotkey refuses further hotkeys even when there
        // is no bus.
        sessionAsked_ = true;
        if (!bus_.isConnected()) return fail(QStringLiteral("no session bus"));
        request(QStringLiteral("CreateSession"), QStringLiteral("orvanta_create"), {},
                {{QStringLiteral("session_handle_token"), kSessionToken},
                 {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts_)}},
                SLOT(onSessionCreated(uint, QVariantMap)));
    }

    // Calls a portal method whose answer comes as the Response of a request object. The
    // object's path follows from the token, so the answer is listened for before asking.
    void request(const QString& method, const QString& token, QVariantList arguments,
                 QVariantMap options, const char* onResponse) {
        // A connection named ":1.42" becomes "1_42", so the token orvanta_create gives
        // /org/freedesktop/portal/desktop/request/1_42/orvanta_create. Each method has its own
        // token, which keeps the two answers on separate paths and slots.
        const QString sender = bus_.baseService().mid(1).replace(u'.', u'_');
        const QString path = kPortalPath + QStringLiteral("/request/") + sender + u'/' + token;
        bus_.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), this,
                     onResponse);
        // This makes the portal use the path listened to above. Both methods take their options as
        // the last argument, so they are appended below.
        options.insert(QStringLiteral("handle_token"), token);
        QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                           kShortcutsInterface, method);
        call.setArguments(arguments << options);
        // The direct reply matters only when it is an error, such as a missing portal or
        // interface; the real answer comes as the Response. As a child of this object, the watcher
        // goes with it.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, method](QDBusPendingCallWatcher* reply) {
                    reply->deleteLater();
                    if (reply->isError()) {
                        fail(QStringLiteral("the desktop portal has no GlobalShortcuts (%1: %2)")
                                 .arg(method, reply->error().message()));
                    }
                });
    }

    void report(const QDBusObjectPath& session, const QString& id, KeyState state) {
        // The signals come from the portal's one shared object, so the session path picks out
        // those meant for this session.
        if (session.path() != session_) return;
        for (const Hotkey& hotkey : hotkeys_) {
            if (shortcutId(hotkey) == id) handler_(hotkey, state);
        }
    }

    void fail(const QString& reason) {
        // Only the first reason is reported, since one fault can surface in more than one place;
        // failed_ is not cleared again.
        if (failed_) return;
        failed_ = true;
        if (unavailable_) unavailable_(reason.toStdString());
    }

    HotkeyHandler handler_;
    HotkeysUnavailable unavailable_;
    QDBusConnection bus_ = QDBusConnection::sessionBus();
    std::vector<Hotkey> hotkeys_;
    bool sessionAsked_ = false;
    // Filled in step with hotkeys_ and sent twice, with CreateSession and with BindShortcuts.
    PortalShortcuts shortcuts_;
    QString session_;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<GlobalHotkeys> installPortalHotkeys(HotkeyHandler handler,
                                                    HotkeysUnavailable unavailable) {
    return std::make_unique<PortalGlobalHotkeys>(std::move(handler), std::move(unavailable));
}

}  // namespace orvanta::platform

#include "portal_global_hotkeys.moc"
