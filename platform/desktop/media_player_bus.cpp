// The MPRIS 2 media-player interface on the session bus (org.mpris.MediaPlayer2.<program>), so
// media keys, the desktop's media applet and playerctl drive the player. Every method becomes
// the command the window's own button or slider sends. Without a session bus nothing is
// registered and nothing is said.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/desktop/desktop.h"

namespace desktop {

namespace {

// These names are matched against incoming messages and put into outgoing signals, so they must
// agree with the interface names in kIntrospection. kNoTrack is the track id MPRIS reserves for
// "no current track"; trackId() gives it while no file is ready.
const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// Only the interface elements, without the enclosing node: answer() adds that and the DOCTYPE.
// Nothing ties this text to the code, so a method added here also needs a row in playerSignature()
// and a branch in player(), and a property needs an entry in playerProperties() or
// rootProperties().
constexpr char kIntrospection[] = R"(
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect">
      <arg direction="out" type="s" name="xml_data"/>
    </method>
  </interface>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" type="x" name="Offset"/></method>
    <method name="SetPosition">
      <arg direction="in" type="o" name="TrackId"/>
      <arg direction="in" type="x" name="Position"/>
    </method>
    <method name="OpenUri"><arg direction="in" type="s" name="Uri"/></method>
    <signal name="Seeked"><arg type="x" name="Position"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg direction="in" type="s" name="interface_name"/>
      <arg direction="in" type="s" name="property_name"/>
      <arg direction="out" type="v" name="value"/>
    </method>
    <method name="GetAll">
      <arg direction="in" type="s" name="interface_name"/>
      <arg direction="out" type="a{sv}" name="properties"/>
    </method>
    <method name="Set">
      <arg direction="in" type="s" name="interface_name"/>
      <arg direction="in" type="s" name="property_name"/>
      <arg direction="in" type="v" name="value"/>
    </method>
    <signal name="PropertiesChanged">
      <arg type="s" name="interface_name"/>
      <arg type="a{sv}" name="changed_properties"/>
      <arg type="as" name="invalidated_properties"/>
    </signal>
  </interface>
)";

// Whole seconds and the remainder are converted apart, so that a large frame count is not
// multiplied by a million as it stands. 66150 frames at 44100: 1 second gives 1000000, the
// remaining 22050 give 500000, together 1500000. A rate of 0 gives 0 instead of a division by
// zero.
qlonglong Microseconds(std::uint64_t frames, DWORD rate) {
    if (rate == 0) return 0;
    return static_cast<qlonglong>(frames / rate * 1000000 + frames % rate * 1000000 / rate);
}

// The position a relative seek aims at, saturated rather than wrapped.
qlonglong Offset(qlonglong from, qlonglong by) {
    // From 5000000 by -8000000 is -3000000, which becomes 0, the start of the file. A sum too
    // large for 64 bits becomes the largest value, which seekTo() then drops as past the end
    // instead of taking it for a jump backwards.
    qlonglong target = 0;
    if (__builtin_add_overflow(from, by, &target))
        return by > 0 ? std::numeric_limits<qlonglong>::max() : 0;
    return std::max<qlonglong>(target, 0);
}

// `name` is the last part only: "InvalidArgs" goes out as org.freedesktop.DBus.Error.InvalidArgs,
// one of the standard names that clients can tell apart.
QDBusMessage Error(const QDBusMessage& m, const char* name, const QString& text) {
    return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.") + QLatin1String(name),
                              text);
}

// The inverse of Microseconds(), split in the same way: 1500000 at 44100 is 44100 + 22050 = 66150
// frames. Both round down, so a round trip may land a frame early: frame 1 is 22 microseconds, and
// those give frame 0.
std::uint64_t FrameAt(qlonglong microseconds, DWORD rate) {
    if (microseconds <= 0) return 0;
    auto us = static_cast<std::uint64_t>(microseconds);
    return us / 1000000 * rate + us % 1000000 * rate / 1000000;
}

// A name's bytes outside UTF-8 as U+FFFD: the bus carries UTF-8 only.
QString Readable(QString text) {
    // A surrogate pair is one valid character, so both halves are stepped over. Half a pair, also
    // one at the very end of the text, has no UTF-8 form and is replaced.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

// A name in UTF-8 as Qt writes it; any other by its bytes.
QString UrlOf(const QString& path) {
    // Readable() changes a path only when it holds a lone surrogate, so an unchanged path can go
    // through QUrl. For the others the bytes themselves are percent-encoded, with "/" left alone
    // so that the folders still separate; replacing characters here would name a different file.
    if (Readable(path) == path) return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    return QStringLiteral("file://") + QString::fromLatin1(PathBytes(path).toPercentEncoding("/"));
}

// The three strings are the ones MPRIS defines for PlaybackStatus. Whatever state is neither
// playing nor paused counts as stopped.
QString StatusName(const DESKTOPPLAYERSTATE& s) {
    switch (s.playback) {
        case DESKTOPPLAYERSTATE::Playing:
            return QStringLiteral("Playing");
        case DESKTOPPLAYERSTATE::Paused:
            return QStringLiteral("Paused");
        default:
            return QStringLiteral("Stopped");
    }
}

// The object on the bus. Calls come in through handleMessage(), and answer() hands them by
// interface to properties() or player(), each of which yields exactly one reply. News goes the
// other way: the watcher set in StartMediaPlayerBus() calls changed(), which compares two states
// and sends signals. The two paths share m_track, which names the current track, and
// m_seeksSignalled, which keeps a seek asked for over the bus from being announced a second time.
class MediaPlayerObject : public QDBusVirtualObject {
  public:
    // The count starts at the window's present one, so seeks made before the object existed are
    // not announced.
    explicit MediaPlayerObject(QDBusConnection connection)
        : m_connection(std::move(connection)), m_seeksSignalled(State().seeks) {}

    QString introspect(const QString&) const override { return QLatin1String(kIntrospection); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Anything but a method call is left to Qt. Each call is answered, an unknown one with an
        // error, hence the true at the end.
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        QDBusMessage reply = answer(message);
        // A caller may ask for no reply. The command has been carried out by then all the same,
        // since answer() does the work while it builds the reply.
        if (message.isReplyRequired()) connection.send(reply);
        // What may take long or run a modal loop (an open that fails shows a box, Quit closes
        // what is up) comes once the call is answered, out of the bus's own handler.
        if (m_after) QTimer::singleShot(0, qApp, std::exchange(m_after, nullptr));
        return true;
    }

    // PropertiesChanged for what differs, and Seeked for a seek the window made itself.
    void changed(const DESKTOPPLAYERSTATE& before, const DESKTOPPLAYERSTATE& now) {
        // The number moves before the maps are built, and the old map is given the previous one.
        // With m_track at 4 and a new path, `old` is built with 4 and `fresh` with 5, so Metadata
        // differs by its track id even if title and length are equal. Opening the same path again
        // keeps the number.
        if (now.path != before.path) ++m_track;
        QVariantMap old = playerProperties(before, m_track - (now.path != before.path ? 1 : 0));
        QVariantMap fresh = playerProperties(now, m_track);
        // Position is left out because it moves all the time; MPRIS clients reckon it from the
        // rate and hear of jumps through Seeked. Volume is read from the output when each map is
        // built, not from the states compared, so setVolume() sends a signal of its own.
        QVariantMap differing;
        for (auto it = fresh.cbegin(); it != fresh.cend(); ++it)
            if (it.key() != QLatin1String("Position") && old.value(it.key()) != it.value())
                differing.insert(it.key(), it.value());
        if (!differing.isEmpty()) {
            QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, kProperties,
                                                             QStringLiteral("PropertiesChanged"));
            // The order is fixed by the Properties interface: interface name, changed values,
            // invalidated names. The last list is empty because each changed property is sent with
            // its value.
            signal << kPlayer << differing << QStringList();
            m_connection.send(signal);
        }
        // Seeks the window was asked for by other means than the bus (whose own were
        // signalled when asked): one Seeked, at where it stands now.
        if (now.seeks > m_seeksSignalled) seeked(Microseconds(now.heardFrame, now.sampleRate));
        // With the count at 7, a state that says 7 sends nothing; one that says 10 sends a single
        // Seeked and moves the count to 10. The maximum keeps a state with a lower number from
        // moving it back, which would announce old seeks again.
        m_seeksSignalled = std::max(m_seeksSignalled, now.seeks);
    }

    // The argument has to stay a qlonglong: it is marshalled as the "x" that the introspection
    // declares for Seeked.
    void seeked(qlonglong microseconds) {
        QDBusMessage signal =
            QDBusMessage::createSignal(kObjectPath, kPlayer, QStringLiteral("Seeked"));
        signal << microseconds;
        m_connection.send(signal);
    }

  private:
    QString trackId(const DESKTOPPLAYERSTATE& s, unsigned track) const {
        if (!s.fileReady) return kNoTrack;
        // Under the program's own name: the /org/mpris namespace belongs to MPRIS itself.
        QString base = QGuiApplication::desktopFileName();
        // An object path allows only letters, digits and underscores between its slashes. Dots
        // survive this step so that the next can turn them into slashes: "org.example.My-App" with
        // track 3 becomes /org/example/My_App/track/3.
        base.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.]")), QStringLiteral("_"));
        base.replace(QLatin1Char('.'), QLatin1Char('/'));
        // An empty part would give "//track/", which is not a valid object path.
        if (base.isEmpty()) base = QStringLiteral("player");
        return QLatin1Char('/') + base + QStringLiteral("/track/") + QString::number(track);
    }

    QVariantMap metadata(const DESKTOPPLAYERSTATE& s, unsigned track) const {
        QVariantMap m;
        // The track id is present even without a file, then as kNoTrack. Length, title and URL
        // follow only when a file is ready, as they would describe nothing.
        m.insert(QStringLiteral("mpris:trackid"),
                 QVariant::fromValue(QDBusObjectPath(trackId(s, track))));
        if (!s.fileReady) return m;
        QString path = hooks::ToQString(s.path);
        QFileInfo info(path);
        m.insert(QStringLiteral("mpris:length"), Microseconds(s.lengthFrames, s.sampleRate));
        // Only the last suffix is dropped: "a.b.wav" gives "a.b". A name such as ".wav" has
        // nothing before its suffix, so the whole file name stands in.
        QString title =
            info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
        m.insert(QStringLiteral("xesam:title"), Readable(title));
        m.insert(QStringLiteral("xesam:url"), UrlOf(path));
        return m;
    }

    // One snapshot with three uses: the answers to Get and GetAll, the comparison in changed(),
    // and the list of names that properties() accepts. The state and track are passed in, not read
    // here, so that changed() can also build the map of a state already past.
    QVariantMap playerProperties(const DESKTOPPLAYERSTATE& s, unsigned track) const {
        QVariantMap p;
        p.insert(QStringLiteral("PlaybackStatus"), StatusName(s));
        p.insert(QStringLiteral("Rate"), 1.0);
        p.insert(QStringLiteral("MinimumRate"), 1.0);
        p.insert(QStringLiteral("MaximumRate"), 1.0);
        // Where the output takes no volume it plays at full scale.
        p.insert(QStringLiteral("Volume"), Volume() >= 0 ? Volume() : 1.0);
        p.insert(QStringLiteral("Metadata"), metadata(s, track));
        p.insert(QStringLiteral("Position"), Microseconds(s.heardFrame, s.sampleRate));
        // There is one file and no list, so these two stay false and player() answers Next and
        // Previous without doing anything.
        p.insert(QStringLiteral("CanGoNext"), false);
        p.insert(QStringLiteral("CanGoPrevious"), false);
        // These three follow fileReady, so a client can grey out its buttons. player() and
        // seekTo() test the state again, since a client may call regardless.
        p.insert(QStringLiteral("CanPlay"), s.fileReady);
        p.insert(QStringLiteral("CanPause"), s.fileReady);
        p.insert(QStringLiteral("CanSeek"), s.fileReady);
        p.insert(QStringLiteral("CanControl"), true);
        return p;
    }

    QVariantMap rootProperties() const {
        QVariantMap p;
        p.insert(QStringLiteral("CanQuit"), true);
        p.insert(QStringLiteral("CanRaise"), true);
        p.insert(QStringLiteral("HasTrackList"), false);
        QWidget* w = PlayerWidget();
        // The window's title as it is now; without a window, or with an untitled one, the
        // application's name.
        p.insert(QStringLiteral("Identity"), w && !w->windowTitle().isEmpty()
                                                 ? w->windowTitle()
                                                 : QCoreApplication::applicationName());
        p.insert(QStringLiteral("DesktopEntry"), QGuiApplication::desktopFileName());
        p.insert(QStringLiteral("SupportedUriSchemes"), QStringList{QStringLiteral("file")});
        QStringList mimeTypes;
        for (const WideString& type : ProgramIdentity().mimeTypes)
            mimeTypes << hooks::ToQString(type);
        p.insert(QStringLiteral("SupportedMimeTypes"), mimeTypes);
        return p;
    }

    // Introspectable and Properties are served but have no properties of their own: the empty map
    // makes GetAll succeed with nothing and Get answer UnknownProperty.
    QVariantMap propertiesOf(const QString& interface) const {
        if (interface == kRoot) return rootProperties();
        if (interface == kPlayer) return playerProperties(State(), m_track);
        return {};
    }

    // D-Bus lets a caller leave the interface out, so an empty one is resolved by the member name:
    // Introspect, Raise and Quit are picked out first, and the rest goes to player(), which
    // refuses what it does not know. An unknown member of the root interface falls through to the
    // last line.
    QDBusMessage answer(const QDBusMessage& m) {
        const QString interface = m.interface();
        const QString member = m.member();
        const QVariantList args = m.arguments();
        if (interface == kProperties) return properties(m, member, args);
        if (interface == kIntrospectable || (interface.isEmpty() && member == "Introspect")) {
            if (member != QLatin1String("Introspect")) return unknown(m);
            if (!m.signature().isEmpty()) return invalidArgs(m);
            return m.createReply(
                QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object "
                               "Introspection 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/"
                               "introspect.dtd\">\n<node>") +
                QLatin1String(kIntrospection) + QStringLiteral("</node>\n"));
        }
        if (interface == kRoot ||
            (interface.isEmpty() && (member == "Raise" || member == "Quit"))) {
            if ((member == "Raise" || member == "Quit") && !m.signature().isEmpty())
                return invalidArgs(m);
            if (member == QLatin1String("Raise")) {
                // showNormal() comes first because raising and activating do not bring back a
                // minimized window. Without a window the call still succeeds.
                if (QWidget* w = PlayerWidget()) {
                    w->showNormal();
                    w->raise();
                    w->activateWindow();
                }
                return m.createReply();
            }
            if (member == QLatin1String("Quit")) {
                // Only noted here; handleMessage() schedules it once the reply has been sent.
                m_after = [] { EndAsCloseBox(); };
                return m.createReply();
            }
        }
        if (interface == kPlayer || interface.isEmpty()) return player(m, member, args);
        return unknown(m);
    }

    // The arguments each method of the player takes.
    static const char* playerSignature(const QString& member) {
        // D-Bus type codes: "x" is a 64-bit integer, "o" an object path, "s" a string. An empty
        // string means a method without arguments, while the null returned below means no such
        // method.
        static const std::pair<const char*, const char*> kSignatures[] = {
            {"Play", ""},     {"Pause", ""}, {"PlayPause", ""},     {"Stop", ""},     {"Next", ""},
            {"Previous", ""}, {"Seek", "x"}, {"SetPosition", "ox"}, {"OpenUri", "s"},
        };
        for (const auto& [name, signature] : kSignatures)
            if (member == QLatin1String(name)) return signature;
        return nullptr;
    }

    QDBusMessage player(const QDBusMessage& m, const QString& member, const QVariantList& args) {
        const char* signature = playerSignature(member);
        if (!signature) return unknown(m);
        // The branches below index and convert `args` without further checks, relying on this
        // comparison of the whole signature.
        if (m.signature() != QLatin1String(signature)) return invalidArgs(m);
        // One copy of the state serves the whole call, so the test for a ready file and the
        // position reckoned from agree with each other.
        DESKTOPPLAYERSTATE s = State();
        if (member == QLatin1String("Play")) {
            if (s.fileReady && s.playback != DESKTOPPLAYERSTATE::Playing) Play();
        } else if (member == QLatin1String("Pause")) {
            if (s.playback == DESKTOPPLAYERSTATE::Playing) Pause();
        } else if (member == QLatin1String("PlayPause")) {
            if (s.playback == DESKTOPPLAYERSTATE::Playing)
                Pause();
            else if (s.fileReady)
                Play();
        } else if (member == QLatin1String("Stop")) {
            if (s.fileReady) Stop();
        } else if (member == QLatin1String("Next") || member == QLatin1String("Previous")) {
            // One file, no list: nothing to go to.
        } else if (member == QLatin1String("Seek")) {
            // Counted from the frame heard, the same one Position reports. At 10 seconds, an
            // offset of -15000000 goes to the start; one that leads past the end has no effect.
            seekTo(s, Offset(Microseconds(s.heardFrame, s.sampleRate), args[0].toLongLong()));
        } else if (member == QLatin1String("SetPosition")) {
            // The id shows which track the client had in mind. If it read track 3 and the path has
            // changed since, the current id ends in 4 and the request is dropped, not applied to
            // the new file.
            QString track = qvariant_cast<QDBusObjectPath>(args[0]).path();
            qlonglong target = args[1].toLongLong();
            // A position for another track, or outside this one, is ignored.
            if (track == trackId(s, m_track) && target >= 0) seekTo(s, target);
        } else if (member == QLatin1String("OpenUri")) {
            // The scheme is judged before the path, so an http address is told that only file URIs
            // are opened, and `refusal` is used for file URIs alone. The path is captured by value
            // because the opening runs after this call has returned.
            const QString uri = args[0].toString();
            QString refusal;
            QString path = LocalPathOf(uri, &refusal);
            if (!uri.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
                return Error(m, "NotSupported", QStringLiteral("only file:// URIs are opened"));
            if (path.isEmpty())
                return Error(m, "NotSupported", refusal + QStringLiteral(": ") + uri);
            m_after = [path] { OpenAndPlay(path); };
        }
        // Commands that had nothing to do also end here: MPRIS treats them as having no effect,
        // not as errors.
        return m.createReply();
    }

    void seekTo(const DESKTOPPLAYERSTATE& s, qlonglong microseconds) {
        if (!s.fileReady) return;
        // Past the end: no effect, as there is no next track to go to.
        if (microseconds > Microseconds(s.lengthFrames, s.sampleRate)) return;
        // The seeks this one asks of the window are signalled here, now.
        const std::uint64_t before = State().seeks;
        // Only the growth of the count across this call is added. If the window has made a seek
        // not yet announced, with 4 signalled and 5 counted, this seek makes 6 and the signalled
        // count 5, so changed() still finds one to announce.
        SeekToFrame(FrameAt(microseconds, s.sampleRate));
        m_seeksSignalled += State().seeks - before;
        // The time asked for is announced, not the slightly earlier one that rounding to a frame
        // may give.
        seeked(microseconds);
    }

    // Whether the object serves the interface (some have no properties).
    static bool serves(const QString& interface) {
        // Separates an interface that is not here, answered with UnknownInterface, from one that
        // is here but has no such property.
        return interface == kRoot || interface == kPlayer || interface == kProperties ||
               interface == kIntrospectable;
    }

    QDBusMessage properties(const QDBusMessage& m, const QString& member,
                            const QVariantList& args) {
        const QString signature = m.signature();
        if (member != QLatin1String("Get") && member != QLatin1String("GetAll") &&
            member != QLatin1String("Set"))
            return unknown(m);
        // As in player(), the signature is settled before any argument is touched: args[1] exists
        // for Get and Set only, args[2] for Set only.
        if ((member == QLatin1String("Get") && signature != QLatin1String("ss")) ||
            (member == QLatin1String("GetAll") && signature != QLatin1String("s")) ||
            (member == QLatin1String("Set") && signature != QLatin1String("ssv")))
            return invalidArgs(m);
        const QString interface = args[0].toString();
        if (!serves(interface))
            return Error(m, "UnknownInterface", QStringLiteral("no interface ") + interface);
        QVariantMap all = propertiesOf(interface);
        if (member == QLatin1String("GetAll")) return m.createReply(QVariant(all));
        const QString name = args[1].toString();
        // Checked before Get and Set part ways, so setting a name that does not exist gives
        // UnknownProperty, and PropertyReadOnly is kept for properties that do exist.
        if (!all.contains(name))
            return Error(m, "UnknownProperty", QStringLiteral("no property ") + name);
        if (member == QLatin1String("Get"))
            return m.createReply(QVariant::fromValue(QDBusVariant(all.value(name))));
        // Set: only Rate and Volume may be written.
        const QVariant value = qvariant_cast<QDBusVariant>(args[2]).variant();
        // The type must be exactly a double; an integer 1 is refused. 1.0 is accepted and changes
        // nothing, 0.0 pauses if playing, and 1.5 is an error.
        if (interface == kPlayer && name == QLatin1String("Rate")) {
            if (value.metaType().id() != QMetaType::Double)
                return Error(m, "InvalidArgs", QStringLiteral("Rate is a double"));
            // 0 is a pause, as MPRIS asks; the only other rate is the normal one.
            if (value.toDouble() == 0.0) {
                if (State().playback == DESKTOPPLAYERSTATE::Playing) Pause();
                return m.createReply();
            }
            if (value.toDouble() != 1.0)
                return Error(m, "InvalidArgs", QStringLiteral("the rate is 1.0 only"));
            return m.createReply();
        }
        if (interface == kPlayer && name == QLatin1String("Volume")) return setVolume(m, value);
        return Error(m, "PropertyReadOnly", name + QStringLiteral(" is read-only"));
    }

    static QDBusMessage invalidArgs(const QDBusMessage& m) {
        // Seek called with a 32-bit integer is answered "wrong arguments (i) for Seek".
        return Error(m, "InvalidArgs",
                     QStringLiteral("wrong arguments (") + m.signature() +
                         QStringLiteral(") for ") + m.member());
    }

    // On the output itself (the server's stream); refused where the output takes none.
    QDBusMessage setVolume(const QDBusMessage& m, const QVariant& value) {
        bool number = false;
        double volume = value.toDouble(&number);
        if (!number)
            return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                      QStringLiteral("Volume is a double"));
        // Negative volumes count as 0, as MPRIS asks. No upper limit is applied at this point.
        if (!SetVolume(std::max(volume, 0.0)))
            return m.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                QStringLiteral("the output takes no volume (no file open on the sound server)"));
        QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, kProperties,
                                                         QStringLiteral("PropertiesChanged"));
        // The volume is read back after setting it, so clients are told what the output reports
        // and not what was asked for.
        signal << kPlayer << QVariantMap{{QStringLiteral("Volume"), Volume()}} << QStringList();
        m_connection.send(signal);
        return m.createReply();
    }

    static QDBusMessage unknown(const QDBusMessage& m) {
        return m.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
            QStringLiteral("no method ") + m.interface() + QLatin1Char('.') + m.member());
    }

    QDBusConnection m_connection;
    // Work put off until the reply is out, one piece at most. handleMessage() empties it as it
    // schedules the work, so the next message does not run it again.
    std::function<void()> m_after;
    // The number at the end of the track id. Only changed() moves it, when the path changes.
    unsigned m_track = 1;
    // Of the window's count of seeks, those a Seeked has been sent for (or the bus asked).
    std::uint64_t m_seeksSignalled = 0;
};

// Set only while everything is registered, so it also tells both functions below whether the bus
// is running.
std::unique_ptr<MediaPlayerObject> object;
QString serviceName;

}  // namespace

void StartMediaPlayerBus() {
    if (object) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QString name = QCoreApplication::applicationName();
    // A part of a bus name may not begin with a digit or hold other characters: "3d-play" becomes
    // "3d_play" and then "player3d_play".
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")), QStringLiteral("_"));
    if (name.isEmpty() || name[0].isDigit()) name.prepend(QStringLiteral("player"));
    QString service = kRoot + QLatin1Char('.') + name;
    auto obj = std::make_unique<MediaPlayerObject>(bus);
    // The object is registered before the name is claimed, so a client that sees the name appear
    // can call it at once. SingleNode limits it to this one path, without those below it.
    if (!bus.registerVirtualObject(kObjectPath, obj.get(), QDBusConnection::SingleNode)) return;
    // A second instance runs beside the first under a name of its own, as MPRIS allows.
    if (!bus.registerService(service)) {
        service +=
            QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!bus.registerService(service)) {
            // Without a name the object is of no use to clients. It is taken off the bus before
            // `obj` is destroyed on return.
            bus.unregisterObject(kObjectPath);
            return;
        }
    }
    serviceName = service;
    object = std::move(obj);
    // The watcher holds a plain pointer and does not own the object, so it must be removed before
    // the object goes; StopMediaPlayerBus() does so.
    MediaPlayerObject* raw = object.get();
    SetWatcher([raw](const DESKTOPPLAYERSTATE& before, const DESKTOPPLAYERSTATE& now) {
        raw->changed(before, now);
    });
}

void StopMediaPlayerBus() {
    if (!object) return;
    // The watcher goes first, so that no change of state reaches the object while it is taken
    // down. Then the name and the path leave the bus, and only after that is the object destroyed.
    SetWatcher(nullptr);
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(serviceName);
    bus.unregisterObject(kObjectPath);
    object.reset();
}

}  // namespace desktop
