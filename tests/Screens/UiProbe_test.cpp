// The UI probe that drivers of the real app read the window through: what it
// lists, and that SIGUSR1 rewrites its file.
#include <gtest/gtest.h>

#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include "Veltrano/App/UiProbe.h"

namespace {

QJsonObject parse(const QByteArray& json) { return QJsonDocument::fromJson(json).object(); }

QJsonObject readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? parse(f.readAll()) : QJsonObject{};
}

}  // namespace

TEST(UiProbe, ListsWhatTheWindowShowsAndAnswersSigusr1) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile qml(dir.filePath("probe.qml"));
    ASSERT_TRUE(qml.open(QIODevice::WriteOnly));
    qml.write(R"(import QtQuick
Item {
    width: 200; height: 100
    Rectangle { objectName: "shown"; x: 10; y: 20; width: 30; height: 40
        Text { text: "inside"; textFormat: Text.PlainText } }
    Rectangle { objectName: "hidden"; visible: false
        Text { objectName: "hiddenText"; text: "never"; textFormat: Text.PlainText } }
    Rectangle { objectName: "transparent"; opacity: 0; width: 5; height: 5 }
    Text { text: "outside"; y: 500; textFormat: Text.PlainText }
    Text { objectName: "empty"; text: "" }
})");
    qml.close();
    QQuickView view;
    view.setSource(QUrl::fromLocalFile(qml.fileName()));
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.show();

    const QString file = dir.filePath("probe.json");
    ptt::UiProbe probe(&view, file);
    const QJsonObject first = readFile(file);  // written unasked when made
    ASSERT_EQ(first.value("seq").toInt(), 1);
    EXPECT_EQ(first.value("width").toInt(), 200);

    QStringList names;
    for (const auto& v : first.value("items").toArray()) names << v.toObject().value("name").toString();
    EXPECT_EQ(names, (QStringList{"shown", "empty"}));
    const QJsonObject shown = first.value("items").toArray().first().toObject();
    EXPECT_EQ(shown.value("x").toDouble(), 10);
    EXPECT_EQ(shown.value("y").toDouble(), 20);
    EXPECT_EQ(shown.value("w").toDouble(), 30);
    EXPECT_EQ(shown.value("h").toDouble(), 40);
    EXPECT_EQ(first.value("texts").toArray(), (QJsonArray{"inside"}));

    ::raise(SIGUSR1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(file).value("seq").toInt() == 2; }, 5000));
}
