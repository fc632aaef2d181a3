/*
 * Builds what a start tells the user when its profile is taken or its lock unusable, and the shell
 * line that starts a second app. The folder found by freeProfileBeside fits the `profile` of
 * secondAppCommand, whose result is the `command` that profileRefusal puts into both the stderr
 * line and the window's text. The functions keep no state: they read the lock, the environment and
 * the arguments they are given, and only report, leaving it to the caller to stop or go on.
 */
#include "Veltrano/App/ProfileClaim.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "Veltrano/Core/AppPaths.h"

namespace ptt {

QStringList currentProfileFolders() {
    const AppPaths paths = AppPaths::standard();
    return {QFileInfo(paths.settingsFile).absolutePath(), QDir(paths.dataDirectory).absolutePath()};
}

QStringList profileFoldersOf(const QString& dir) {
    const QString root = QDir(dir).absolutePath();
    return {root + QStringLiteral("/config/Veltrano"), root + QStringLiteral("/data/Veltrano")};
}

// absolutePath drops a trailing slash, so the number joins the folder's own name: "/srv/p/" gives
// "/srv/p-2", or "/srv/p-3" when the folders of "/srv/p-2" are in use.
QString freeProfileBeside(const QString& profileDir, const QString& standardDataFolder) {
    // Beside: a profile inside another's data folder would go with it.
    const QString stem = QDir(profileDir.isEmpty() ? standardDataFolder : profileDir).absolutePath() + QLatin1Char('-');
    for (int n = 2; n < 100; ++n) {
        const QString candidate = stem + QString::number(n);
        if (!ProfileLock::inUse(profileFoldersOf(candidate))) return candidate;
    }
    // With 2 to 99 all in use this name is returned without a check, so the result is never empty.
    return stem + QStringLiteral("100");
}

QStringList withoutProfileOption(const QStringList& arguments) {
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--profile")) {
            // Skips the value whatever it looks like: {"--profile", "/a", "-v"} keeps only "-v".
            // As the last argument it has no value, and the step past the end just finishes the
            // loop.
            ++i;  // and its folder
            continue;
        }
        if (a.startsWith(QLatin1String("--profile="))) continue;
        kept << a;
    }
    return kept;
}

QString shellCommand(const QStringList& words) {
    // An empty word fails the `+` and comes out as '', so it still counts as an argument when the
    // shell reads the line.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    QStringList quoted;
    for (const QString& w : words) {
        if (plain.match(w).hasMatch()) {
            quoted << w;
        } else {
            QString q = w;
            // Nothing can be escaped inside single quotes, so each quote closes the string, adds
            // an escaped quote and opens it again: it's becomes 'it'\''s'.
            q.replace(QLatin1Char('\''), QLatin1String("'\\''"));
            quoted << QLatin1Char('\'') + q + QLatin1Char('\'');
        }
    }
    return quoted.join(QLatin1Char(' '));
}

QStringList serverVariables() {
    return {QStringLiteral("VELTRANO_PLATFORM_ORIGIN"), QStringLiteral("VELTRANO_MAKER_SITE"),
            QStringLiteral("VELTRANO_CRASH_REPORT_ENDPOINT"), QStringLiteral("VELTRANO_DMR_BRIDGE"),
            QStringLiteral("VELTRANO_GLINTCARD_PROGRAM")};
}

QString secondAppCommand(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                         const QString& profile) {
    const QString profileWords = shellCommand({QStringLiteral("--profile"), profile});
    const QString starter = environment.value(QString::fromLatin1(kStartCommandVariable)).trimmed();
    // The starter's text is already a shell line, so it goes in unquoted; quoting it would make
    // the whole line one word. The program, its arguments and the server variables are left out
    // here.
    if (!starter.isEmpty()) return starter + QLatin1Char(' ') + profileWords;
    QStringList line;
    for (const QString& name : serverVariables()) {
        const QString value = environment.value(name);
        // Name and value apart: a quoted "NAME=value" is no assignment.
        if (!value.isEmpty()) line << name + QLatin1Char('=') + shellCommand({value});
    }
    // The old profile option is removed before the new one is added, so "app --profile /a -v"
    // becomes "app -v --profile /a-2". The assignments gathered above must stay in front of the
    // program, or the shell would pass them as arguments.
    line << shellCommand(QStringList{program} + withoutProfileOption(arguments)) << profileWords;
    return line.join(QLatin1Char(' '));
}

namespace {

QString holderEnglish(const ProfileLock& lock) {
    // Without a positive process number the host is left out as well. With both known the text
    // reads like "another app (process 412 on desk)".
    if (lock.holderPid() <= 0) return QStringLiteral("another app");
    QString who = QStringLiteral("another app (process %1").arg(lock.holderPid());
    if (!lock.holderHost().isEmpty()) who += QStringLiteral(" on %1").arg(lock.holderHost());
    return who + QLatin1Char(')');
}

QString holderForUser(const ProfileLock& lock) {
    if (lock.holderPid() <= 0) return QStringLiteral("另一个 Veltrano");
    QString who = QStringLiteral("另一个 Veltrano（进程 %1").arg(lock.holderPid());
    if (!lock.holderHost().isEmpty()) who += QStringLiteral("，在 %1 上").arg(lock.holderHost());
    return who + QStringLiteral("）");
}

}  // namespace

std::optional<ProfileRefusal> profileRefusal(const ProfileLock& lock, const QString& command) {
    const QString folder = QFileInfo(lock.file()).absolutePath();
    switch (lock.state()) {
        case ProfileLock::State::held:
        case ProfileLock::State::unguarded:
            return std::nullopt;
        case ProfileLock::State::inUse:
            // One arg call with several values fills all the places in a single pass, so a folder
            // name that itself contains "%2" is shown as it is; chained calls would replace it.
            return ProfileRefusal{
                QStringLiteral("veltrano: this profile (%1) is in use by %2, so this one stops without touching "
                               "it; start a second app with a profile of its own: %3")
                    .arg(folder, holderEnglish(lock), command),
                {QStringLiteral("Veltrano 已经在运行"),
                 QStringLiteral("%1正在使用这个配置文件夹（%2）。两个应用共用一个配置文件夹会互相改写设置和记录，"
                                "所以这一个没有启动，什么也没有改动。\n要同时再开一个，请让它用自己的配置文件夹，"
                                "用下面这一行启动：")
                     .arg(holderForUser(lock), folder),
                 command}};
        case ProfileLock::State::unusable:
            // The notice's last text, the command, stays empty and `command` is not used: the
            // remedy here is to remove the lock file, not to start a second app.
            return ProfileRefusal{
                QStringLiteral("veltrano: the profile's lock file %1 %2: once no app runs on this profile, remove it "
                               "(or move it away) and start again")
                    .arg(lock.file(), lock.problem()),
                {QStringLiteral("Veltrano 无法启动"),
                 QStringLiteral("配置文件夹的锁文件 %1 %2。Veltrano 用它确认同一个配置文件夹只有一个应用在用。"
                                "请确认没有 Veltrano 在用这个配置文件夹，然后删除（或移走）这个文件，再启动。")
                     .arg(lock.file(), lock.problemForUser()),
                 {}}};
    }
    // A state without a case above refuses nothing, so a new one that must stop the start needs
    // its own case.
    return std::nullopt;
}

QString unguardedWarning(const ProfileLock& lock) {
    if (lock.state() != ProfileLock::State::unguarded) return {};
    return QStringLiteral("veltrano: the profile's lock file %1 %2, so a second app started on this profile "
                          "would not be stopped")
        .arg(lock.file(), lock.problem());
}

}  // namespace ptt
