/*
 * Gathers what the settings tab shows from the view model, the groups and the appearance settings,
 * and passes the user's changes back to them. The getters compute their answer on each call; the
 * constructor ties the sources' signals to this model's own, which tell the views to read again.
 * Only the open sheet and the pushed screen are kept here as navigation state, and both are
 * cleared on logout. Screens supplied by other features are held by name in SettingsTabScreens,
 * and the two forms are created on request.
 */
#include "Veltrano/SettingsTab/SettingsTabModel.h"

#include <QCoroTask>
#include <QQmlEngine>

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/SettingsTab/AccountModels.h"
#include "Veltrano/SettingsTab/ReportAndBlocked.h"
#include "Veltrano/SettingsTab/SettingsRules.h"
#include "Veltrano/System/MakerSite.h"

namespace ptt::settingstab {

namespace {

// The keys are the names the views read, so renaming one breaks them without a compile error. The
// glyph is resolved here from the symbol, and a missing subtitle becomes an empty string, which a
// view cannot tell from an empty one.
QVariantMap lookMap(const RowLook& look) {
    return {{QStringLiteral("symbol"), look.symbol},
            {QStringLiteral("glyph"), settingsGlyph(look.symbol)},
            {QStringLiteral("color"), look.color},
            {QStringLiteral("subtitle"), look.subtitle.value_or(QString())}};
}

// Taking the task by value destroys the handle on return; with QCoro that does not cancel the
// coroutine, which continues when what it awaits is done. Its outcome is not seen here, so callers
// learn of it through the view model's signals.
void detach(QCoro::Task<void> task) {
    // The task runs on by itself; nothing waits for it.
    (void)task;
}

}  // namespace

// ---- the screens of other features

void SettingsTabScreens::setAdminScreens(screens::ScreenSlot users, screens::ScreenSlot registrations,
                                         screens::ScreenSlot nodes) {
    users_ = std::move(users);
    registrations_ = std::move(registrations);
    nodes_ = std::move(nodes);
    emit changed();
}

void SettingsTabScreens::setPickers(screens::ScreenSlot effect, screens::ScreenSlot spectrumStyle,
                                    screens::ScreenSlot voiceStyle) {
    effect_ = std::move(effect);
    spectrum_ = std::move(spectrumStyle);
    voiceStyle_ = std::move(voiceStyle);
    emit changed();
}

void SettingsTabScreens::setConferenceTheme(screens::ScreenSlot theme) {
    theme_ = std::move(theme);
    emit changed();
}

// Returns a pointer into this object's own members, so it stays valid as long as the object,
// though a later setter changes what it points to. An unknown name gives null, which the three
// callers below turn into false or an empty value.
const screens::ScreenSlot* SettingsTabScreens::slot(const QString& name) const {
    const std::pair<const char*, const screens::ScreenSlot*> table[] = {
        {"adminUsers", &users_}, {"adminRegistrations", &registrations_}, {"adminNodes", &nodes_},
        {"effect", &effect_},    {"spectrumStyle", &spectrum_},           {"voiceStyle", &voiceStyle_},
        {"conferenceTheme", &theme_}};
    for (const auto& [key, value] : table) {
        if (name == QLatin1String(key)) return value;
    }
    return nullptr;
}

bool SettingsTabScreens::has(const QString& name) const {
    const auto* s = slot(name);
    // A known name whose slot has no source also counts as absent, so a view can leave out the
    // entry for a screen that was not supplied.
    return s && !s->source.isEmpty();
}

QUrl SettingsTabScreens::source(const QString& name) const {
    const auto* s = slot(name);
    return s ? s->source : QUrl();
}

QVariantMap SettingsTabScreens::properties(const QString& name) const {
    const auto* s = slot(name);
    return s ? s->properties : QVariantMap();
}

// ---- the tab

SettingsTabModel::SettingsTabModel(PTTViewModel& viewModel, GroupsModel& groups, screens::AppSettings& appearance,
                                   QObject* parent)
    : QObject(parent),
      vm_(viewModel),
      groups_(groups),
      appearance_(appearance),
      profile_(new ProfileModel(viewModel, groups, this)),
      blocked_(new BlockedListModel(viewModel, this)),
      screens_(new SettingsTabScreens(this)) {
    // The braces deduce one type for the whole list, so a signal with other parameters cannot be
    // added to it and needs its own connect.
    for (auto signal : {&PTTViewModel::usernameChanged, &PTTViewModel::callSignChanged, &PTTViewModel::dmridChanged,
                        &PTTViewModel::isAdminChanged}) {
        connect(&vm_, signal, this, &SettingsTabModel::accountChanged);
    }
    connect(&vm_, &PTTViewModel::isConnectedChanged, this, &SettingsTabModel::connectionChanged);
    // The codec row depends on three inputs: the current group's type, the codec and whether a
    // transmission runs. Missing any of these connections would leave the switch enabled or locked
    // wrongly until another one fired.
    connect(&groups_, &GroupsModel::currentGroupChanged, this, &SettingsTabModel::codecChanged);
    for (auto signal : {&PTTViewModel::txCodecChanged, &PTTViewModel::isTalkingChanged}) {
        connect(&vm_, signal, this, &SettingsTabModel::codecChanged);
    }
    connect(&vm_, &PTTViewModel::speechRecognitionEnabledChanged, this, &SettingsTabModel::captionsChanged);
    const HistoryModel* history = vm_.history();
    connect(history, &HistoryModel::callHistoryChanged, this, &SettingsTabModel::historyChanged);
    connect(history, &HistoryModel::textMessagesChanged, this, &SettingsTabModel::historyChanged);
    connect(history, &HistoryModel::blockedCallsignsChanged, this, &SettingsTabModel::blockedChanged);
    for (auto signal : {&screens::AppSettings::voiceUIStyleChanged, &screens::AppSettings::effectTypeChanged,
                        &screens::AppSettings::spectrumStyleChanged, &screens::AppSettings::conferenceThemeChanged}) {
        connect(&appearance_, signal, this, &SettingsTabModel::appearanceChanged);
    }
    connect(&vm_, &PTTViewModel::isLoggedInChanged, this, &SettingsTabModel::loginStateChanged);
}

SettingsTabModel::~SettingsTabModel() = default;

QString SettingsTabModel::username() const { return shownPeerName(vm_.username()); }
QString SettingsTabModel::callSign() const { return shownPeerName(vm_.callSign()); }
QString SettingsTabModel::dmrLine() const {
    // An unset identifier gives an empty line rather than a bare "DMR: " prefix.
    return vm_.dmrid().isEmpty() ? QString() : QStringLiteral("DMR: ") + vm_.dmrid();
}
bool SettingsTabModel::isAdmin() const { return vm_.isAdmin(); }
bool SettingsTabModel::isConnected() const { return vm_.isConnected(); }

bool SettingsTabModel::inConferenceGroup() const {
    const auto& group = groups_.currentGroup();
    return isConferenceGroupType(group ? std::optional(group->type) : std::nullopt);
}

QVariantMap SettingsTabModel::codecRow() const {
    // The namespace is needed: inside this class a plain codecRow names the member, which hides
    // the free function. The same holds for the other qualified calls below.
    const CodecRow row =
        settingstab::codecRow(inConferenceGroup(), vm_.txCodec() == AudioCodec::opus, vm_.isTalking());
    QVariantMap map = lookMap(row.look);
    map.insert(QStringLiteral("on"), row.switchOn);
    map.insert(QStringLiteral("enabled"), row.switchEnabled);
    return map;
}

QVariantMap SettingsTabModel::captionsRow() const {
    const bool available = vm_.isSpeechRecognitionAvailable();
    QVariantMap map = lookMap(settingstab::captionsRow(vm_.speechRecognitionEnabled(), available));
    // "on" comes from the rule, not straight from the setting: a stored true without a recogniser
    // gives on false and enabled false.
    map.insert(QStringLiteral("on"), settingstab::captionsSwitchOn(vm_.speechRecognitionEnabled(), available));
    map.insert(QStringLiteral("enabled"), available);
    return map;
}

QVariantList SettingsTabModel::appearanceRows() const {
    const struct {
        const char* name;
        const char* title;
        AppearanceKind kind;
        QString stored;
    } rows[] = {
        {"voiceStyle", "通话界面风格", AppearanceKind::voiceStyle, appearance_.voiceUIStyle()},
        {"effect", "PTT 效果样式", AppearanceKind::effect, appearance_.effectType()},
        {"spectrumStyle", "接收频谱样式", AppearanceKind::spectrumStyle, appearance_.spectrumStyle()},
        {"conferenceTheme", "会议模式样式", AppearanceKind::conferenceTheme, appearance_.conferenceTheme()},
    };
    // The order of rows above is the order shown. Each name is also a key that
    // SettingsTabScreens::slot knows, so a row can lead to its picker; a new row needs an entry
    // there as well.
    QVariantList list;
    for (const auto& row : rows) {
        QVariantMap map = lookMap(appearanceRow(row.kind, row.stored));
        map.insert(QStringLiteral("name"), QString::fromLatin1(row.name));
        map.insert(QStringLiteral("title"), QString::fromUtf8(row.title));
        list.append(map);
    }
    return list;
}

QString SettingsTabModel::historyCountText() const {
    return settingstab::historyCountText(static_cast<qsizetype>(vm_.callHistory().size()));
}

QString SettingsTabModel::cacheSizeText() const { return vm_.getCacheSize(); }

QString SettingsTabModel::blockedSummary() const { return settingstab::blockedSummary(vm_.blockedCallsigns().size()); }

QString SettingsTabModel::footerVersion() const {
    const std::optional<QString> version = AppIdentity::current().version;
    // A missing or empty version is passed as an invalid variant, which the footer rule shows as
    // "1.0".
    return settingstab::footerVersion(version && !version->isEmpty() ? QVariant(*version) : QVariant());
}

QString SettingsTabModel::legalNotice() const { return QStringLiteral("© 2024-2026 KZV zu. All rights reserved."); }

void SettingsTabModel::setOpenSheet(const QString& name) {
    // Setting the same name again is silent, which also keeps a two-way binding from looping.
    if (name == openSheet_) return;
    openSheet_ = name;
    emit openSheetChanged();
}

void SettingsTabModel::setPushedScreen(const QString& name) {
    if (name == pushedScreen_) return;
    pushedScreen_ = name;
    emit pushedScreenChanged();
}

void SettingsTabModel::setCodecOn(bool opus) {
    // Asked again here although the row already disables the switch, because a transmission or a
    // group change can begin between the drawing and the click.
    if (!codecChangeAllowed(inConferenceGroup(), vm_.isTalking())) {
        // Refused silently; the switch goes back to the codec in use.
        emit codecChanged();
        return;
    }
    vm_.setTxCodec(opus ? QStringLiteral("opus") : QStringLiteral("g711"));
}

void SettingsTabModel::setCaptionsOn(bool on) {
    // Nothing to switch on without a recogniser; the row says why.
    if (on && !vm_.isSpeechRecognitionAvailable()) {
        emit captionsChanged();
        return;
    }
    vm_.setSpeechRecognitionEnabled(on);
}

void SettingsTabModel::clearHistory() {
    vm_.clearAllHistory();
    // The size row reads the files: wait for the two small writes so that it
    // shows what is left, not what was there.
    vm_.flushStores();
    // Sent after the flush on purpose: a historyChanged relayed while the lists were being cleared
    // may have made the views read the size before the writes were done.
    emit historyChanged();
}

void SettingsTabModel::logout() { detach(vm_.logout()); }

void SettingsTabModel::reconnect() {
    // Keeps a second connection attempt from starting beside a live or pending one, and does
    // nothing without a login.
    if (vm_.isConnected() || vm_.isConnecting() || !vm_.isLoggedIn()) return;
    detach(vm_.connect());
}

void SettingsTabModel::refreshData() {
    // Changes no data; the signals alone make the views read the history and blocked rows again.
    emit historyChanged();
    emit blockedChanged();
}

QString SettingsTabModel::glyph(const QString& symbolName) const { return settingsGlyph(symbolName); }

EditIdForm* SettingsTabModel::newIdForm(bool mdc, QObject* owner) {
    auto* form = new EditIdForm(vm_, mdc ? IdType::mdc : IdType::dmr, owner ? owner : this);
    // Keeps the QML garbage collector from deleting the form, whose life then follows its parent.
    // That is the owner if one is given; otherwise it is this model, and such forms pile up until
    // the model goes unless something deletes them earlier.
    QQmlEngine::setObjectOwnership(form, QQmlEngine::CppOwnership);
    return form;
}

PasswordForm* SettingsTabModel::newPasswordForm(QObject* owner) {
    auto* form = new PasswordForm(vm_, owner ? owner : this);
    QQmlEngine::setObjectOwnership(form, QQmlEngine::CppOwnership);
    return form;
}

void SettingsTabModel::loginStateChanged() {
    // The signal fires on login too, when nothing is to be closed.
    if (vm_.isLoggedIn()) return;
    // Logged out: the login screen takes the window, with nothing left open.
    profile_->setOpenSheet(QString());
    setOpenSheet(QString());
    setPushedScreen(QString());
}

// Has to run before any QML that imports this module is loaded. The uncreatable types need C++
// references or are handed out by the app, so QML may use them but not make them; ReportForm needs
// nothing to be constructed and receives its call sign and list as properties.
void registerSettingsTabQmlTypes() {
    const char* uri = "Veltrano.SettingsTab";
    qmlRegisterUncreatableType<SettingsTabModel>(uri, 1, 0, "SettingsTabModel", QStringLiteral("made by the app"));
    qmlRegisterUncreatableType<SettingsTabScreens>(uri, 1, 0, "SettingsTabScreens", QStringLiteral("made by the app"));
    qmlRegisterUncreatableType<ProfileModel>(uri, 1, 0, "ProfileModel", QStringLiteral("made by the tab"));
    qmlRegisterUncreatableType<EditIdForm>(uri, 1, 0, "EditIdForm", QStringLiteral("made by the tab"));
    qmlRegisterUncreatableType<PasswordForm>(uri, 1, 0, "PasswordForm", QStringLiteral("made by the tab"));
    qmlRegisterUncreatableType<BlockedListModel>(uri, 1, 0, "BlockedListModel", QStringLiteral("made by the tab"));
    qmlRegisterType<ReportForm>(uri, 1, 0, "ReportForm");
}

}  // namespace ptt::settingstab
