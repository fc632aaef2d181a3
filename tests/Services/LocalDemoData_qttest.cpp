// The local demo with a data folder keeps its accounts from one start to the
// next: a login an app remembered (the demo password, or one changed in the
// app) still works once the servers have restarted, in files only their
// owner reads; a file it cannot read is kept aside, never written over.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "PTTInfra/Services/PttApiService.h"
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
        {
            LocalDemoServers servers(keptIn(dir.path()));
            password = servers.password();
            EXPECT_TRUE(logsIn(servers, QStringLiteral("demo1"), password));
            EXPECT_TRUE(servers.describe().contains(QStringLiteral("moved aside")));
        }
        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("accounts.json.unreadable-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        QFile kept(dir.filePath(aside[0]));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes);

        LocalDemoServers again(keptIn(dir.path()));
        EXPECT_EQ(again.password(), password);
    }
}
