// The local demo with a data folder keeps its accounts from one start to the
// next: a login an app remembered (the demo password, or one changed in the
// app) still works once the servers have restarted, in files only their
// owner reads; a file it cannot read is kept aside, never written over.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "PTTInfra/Services/PttApiService.h"
#include "support/qt/BridgeTestPeer.h"
#include "support/qt/LocalDemoServers.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;
using namespace ptt::test;

namespace {

LocalDemoServers::Options keptIn(const QString& dir) {
    LocalDemoServers::Options options;
    options.dataDir = dir;
    return options;
}

bool logsIn(LocalDemoServers& servers, const QString& user, const QString& password) {
    PttApiService api;
    api.setServerUrl(servers.platformOrigin());
    return runTask(api.login(user, password)).succeeded();
}

constexpr QFileDevice::Permissions kOwnerFile =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
constexpr QFileDevice::Permissions kOwnerFolder = kOwnerFile | QFileDevice::ExeOwner | QFileDevice::ExeUser;

}  // namespace

TEST(LocalDemoData, ARestartKeepsThePasswordAndTheAccountsChangedInTheApp) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("local-demo"));  // made by the first start
    QString password;
    {
        LocalDemoServers first(keptIn(data));
        password = first.password();
        // demo2 changes its password in the app; the administrator adds an account.
        PttApiService demo2;
        demo2.setServerUrl(first.platformOrigin());
        ASSERT_TRUE(runTask(demo2.login(QStringLiteral("demo2"), password)).succeeded());
        const auto info = runTask(demo2.getUserInfo());
        ASSERT_TRUE(info.succeeded());
        ASSERT_TRUE(runTask(demo2.changePassword(info.value->id, QStringLiteral("demo2-changed"))).succeeded());
        PttApiService admin;
        admin.setServerUrl(first.platformOrigin());
        ASSERT_TRUE(runTask(admin.login(QStringLiteral("demoadmin"), password)).succeeded());
        ASSERT_EQ(runTask(admin.addUser(QStringLiteral("13800000099"), QStringLiteral("added-99"),
                                        QStringLiteral("新用户"), QStringLiteral("BG0NEW"), {QStringLiteral("ham")}))
                      .value,
                  true);
    }

    LocalDemoServers second(keptIn(data));
    EXPECT_EQ(second.password(), password);
    struct Case {
        const char* user;
        QString password;
        bool logsIn;
    };
    const Case cases[] = {
        {"demo1", password, true},
        {"demoadmin", password, true},
        {"demo2", QStringLiteral("demo2-changed"), true},
        {"demo2", password, false},
        {"13800000099", QStringLiteral("added-99"), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logsIn(second, QString::fromLatin1(c.user), c.password), c.logsIn) << c.user;
    }
    EXPECT_TRUE(second.describe().contains(QStringLiteral("demo2: the password changed in the app")));
    EXPECT_EQ(QFile::permissions(data), kOwnerFolder);
    EXPECT_EQ(QFile::permissions(second.accountsPath()), kOwnerFile);

    // Without a data folder each start has a password of its own.
    LocalDemoServers fresh;
    EXPECT_NE(fresh.password(), password);
    EXPECT_FALSE(logsIn(fresh, QStringLiteral("demo1"), password));
}

// A file that is not the demo's accounts (damaged, or some other JSON) is
// moved aside as it is, and the demo starts with new accounts that the next
// start keeps.
TEST(LocalDemoData, AnUnreadableFileIsKeptAsideAndTheAccountsStartAfresh) {
    const QByteArray unreadable[] = {
        "{\"password\": \"abc\", \"users\": [",
        "[1, 2, 3]",
        "{\"password\": \"abc\", \"users\": [{\"id\": 1}], \"passwords\": {}}",
        "{\"password\": \"\", \"users\": [], \"passwords\": {}}",
    };
    for (const QByteArray& bytes : unreadable) {
        SCOPED_TRACE(bytes.toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        {
            QFile file(dir.filePath(QStringLiteral("accounts.json")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        QString password;
        QString description;
        QStringList extras;
        {
            LocalDemoServers servers(keptIn(dir.path()));
            password = servers.password();
            EXPECT_TRUE(logsIn(servers, QStringLiteral("demo1"), password));
            description = servers.describe();
            extras = servers.readyFileExtras();
        }
        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("accounts.json.unreadable-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        // Every remembered login is gone: the description ends with the new
        // password in a framed block of its own, beside where the file went.
        const QStringList lines = description.trimmed().split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 5);
        const QStringList block = lines.mid(lines.size() - 5);
        EXPECT_TRUE(block.first().startsWith(QStringLiteral("=====")) && block.last() == block.first())
            << description.toStdString();
        EXPECT_TRUE(block[1].contains(dir.filePath(aside[0]))) << description.toStdString();
        EXPECT_TRUE(block[2].endsWith(QStringLiteral("NEW password: ") + password)) << description.toStdString();
        EXPECT_TRUE(extras.contains(QStringLiteral("renewed=") + dir.filePath(aside[0])));
        QFile kept(dir.filePath(aside[0]));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes);

        LocalDemoServers again(keptIn(dir.path()));
        EXPECT_EQ(again.password(), password);
    }
}

// What stands where the demo keeps its data stops the start with one line
// that names it and says what to do, and is left as it was. A named pipe in
// a file's place is never opened for reading: that would wait for a writer
// that never comes, and the demo would hang without a word.
TEST(LocalDemoData, WhatStandsInTheWaySaysWhatToDoInOneLine) {
    enum class Put { file, folder, pipe };
    struct Case {
        const char* what;
        const char* at;        // made before the start, under the temporary folder
        Put put;
        const char* dataDir;   // the data folder the demo is given
        const char* says;
    };
    const Case cases[] = {
        {"the data folder is a file", "local-demo", Put::file, "local-demo", "is a file, not a folder"},
        {"a folder above it is a file", "Veltrano", Put::file, "Veltrano/local-demo", "is a file, not a folder"},
        {"the accounts are a named pipe", "local-demo/accounts.json", Put::pipe, "local-demo",
         "is a named pipe, not a regular file"},
        {"the accounts are a folder", "local-demo/accounts.json", Put::folder, "local-demo",
         "is a folder, not a regular file"},
        {"the lock is a named pipe", "local-demo/servers.lock", Put::pipe, "local-demo",
         "is a named pipe, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString at = dir.filePath(QString::fromUtf8(c.at));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(at).absolutePath()));
        const QByteArray atName = QFile::encodeName(at);
        switch (c.put) {
            case Put::file: {
                QFile file(at);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                break;
            }
            case Put::folder: ASSERT_TRUE(QDir().mkpath(at)); break;
            case Put::pipe: ASSERT_EQ(::mkfifo(atName.constData(), 0600), 0); break;
        }

        // A reader of the pipe is seen (and let go) by a writer that opens
        // it without waiting: that open only succeeds while a reader has it.
        std::atomic<bool> starting{true};
        std::atomic<bool> openedForReading{false};
        std::thread watch;
        if (c.put == Put::pipe) {
            watch = std::thread([&] {
                while (starting) {
                    const int fd = ::open(atName.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        openedForReading = true;
                        ::close(fd);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        }
        std::string error;
        try {
            LocalDemoServers servers(keptIn(dir.filePath(QString::fromUtf8(c.dataDir))));
        } catch (const std::exception& e) {
            error = e.what();
        }
        starting = false;
        if (watch.joinable()) watch.join();

        EXPECT_FALSE(openedForReading);
        ASSERT_FALSE(error.empty()) << "the demo started";
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_NE(error.find(at.toStdString() + " " + c.says), std::string::npos) << error;
        EXPECT_TRUE(error.find("Move it away") != std::string::npos || error.find("Remove it") != std::string::npos)
            << error;
        struct stat st {};
        ASSERT_EQ(::stat(atName.constData(), &st), 0);
        EXPECT_EQ(c.put == Put::pipe, S_ISFIFO(st.st_mode));
        EXPECT_TRUE(QDir(QFileInfo(at).absolutePath())
                        .entryList({QStringLiteral("*.unreadable-*")}, QDir::AllEntries | QDir::System)
                        .isEmpty());
    }
}

// Two demos on one data folder would write each other's accounts over: the
// second start says one runs and how to use it; once the first has ended the
// folder is free again.
TEST(LocalDemoData, OneDemoAtATimeRunsOnAFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("local-demo"));
    auto first = std::make_unique<LocalDemoServers>(keptIn(data));
    std::string error;
    try {
        LocalDemoServers second(keptIn(data));
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("another demo already runs on the data folder " + data.toStdString() + " (process " +
                         std::to_string(::getpid()) + ")"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("scripts/run.sh --local"), std::string::npos) << error;
    EXPECT_TRUE(logsIn(*first, QStringLiteral("demo1"), first->password()));

    const QString password = first->password();
    first.reset();
    LocalDemoServers again(keptIn(data));
    EXPECT_EQ(again.password(), password);
}

// The privacy page says what the demo keeps and where: with a data folder
// the accounts, in their file, after the end too; without one, nothing.
TEST(LocalDemoData, ThePrivacyPageSaysWhatTheDemoKeepsAndWhere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto privacyPage = [](const LocalDemoServers& servers) {
        QNetworkAccessManager net;
        std::unique_ptr<QNetworkReply> reply(
            net.get(QNetworkRequest(QUrl(servers.makerSiteOrigin() + QStringLiteral("/privacy.html")))));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(20)));
        return QString::fromUtf8(reply->readAll());
    };
    LocalDemoServers::Options kept = keptIn(dir.filePath(QStringLiteral("a&b <demo>")));
    kept.makerSite = true;
    {
        LocalDemoServers servers(kept);
        const QString page = privacyPage(servers);
        EXPECT_TRUE(page.contains(servers.accountsPath().toHtmlEscaped())) << page.toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("退出后仍然保留"))) << page.toStdString();
    }
    LocalDemoServers::Options nothingKept;
    nothingKept.makerSite = true;
    LocalDemoServers servers(nothingKept);
    const QString page = privacyPage(servers);
    EXPECT_TRUE(page.contains(QStringLiteral("不保存任何数据"))) << page.toStdString();
    EXPECT_FALSE(page.contains(QStringLiteral("保留"))) << page.toStdString();
}
