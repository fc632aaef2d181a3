// The ready file of the local demo servers holds the demo password: only its
// owner may read it, whether it is new or was there before (world-readable).
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/qt/LocalDemoServers.h"

using namespace ptt::test;

// One set of servers writes both paths in turn, so creating the file and replacing a
// world-readable one must give the same mode and the same content.
TEST(LocalDemoServersReadyFile, IsReadableByItsOwnerOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LocalDemoServers servers;
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    const QString existing = dir.filePath(QStringLiteral("existing"));
    {
        // Leaving this block closes the file, so its old line is on disk before the servers write
        // there.
        QFile before(existing);
        ASSERT_TRUE(before.open(QIODevice::WriteOnly));
        before.write("old\n");
        // Set explicitly, so the file starts as 0644 whatever the umask.
        ASSERT_TRUE(before.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                          QFileDevice::ReadOther));
    }
    for (const QString& path : {fresh, existing}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(servers.writeReadyFile(path));
        // Qt reports the calling user's rights beside the owner's, so 0600 reads back as four
        // flags; one group or other bit fails the comparison.
        EXPECT_EQ(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                                QFileDevice::WriteUser);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Comparing the whole content also catches a leftover "old" line.
        EXPECT_EQ(file.readAll(), (servers.platformOrigin() + QStringLiteral("\n%1\n").arg(servers.voicePort()) +
                                   servers.password() + QStringLiteral("\nadmin=demoadmin\n"))
                                      .toUtf8());
    }
}
