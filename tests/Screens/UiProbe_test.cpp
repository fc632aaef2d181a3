// The UI probe that drivers of the real app read the window through: what it
// lists, and that SIGUSR1 rewrites its file.
#include <gtest/gtest.h>

#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QColor>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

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
    Text { objectName: "label"; x: 60; text: "title"; textFormat: Text.PlainText }
    TextInput { objectName: "pin"; x: 100; width: 40; height: 20; text: "hidden-pin"; echoMode: TextInput.Password }
    TextInput { objectName: "passwordField"; x: 150; width: 40; height: 20; text: "shown-secret" }
    TextInput { objectName: "blankPassword"; x: 150; y: 30; width: 40; height: 20; echoMode: TextInput.Password }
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
    EXPECT_EQ(names, (QStringList{"shown", "empty", "label", "pin", "passwordField", "blankPassword"}));
    const QJsonArray items = first.value("items").toArray();
    const QJsonObject shown = items.at(0).toObject();
    EXPECT_EQ(shown.value("x").toDouble(), 10);
    EXPECT_EQ(shown.value("y").toDouble(), 20);
    EXPECT_EQ(shown.value("w").toDouble(), 30);
    EXPECT_EQ(shown.value("h").toDouble(), 40);
    // A named item carries its own text; one without a text (or an empty one) none.
    EXPECT_FALSE(shown.contains("text"));
    EXPECT_FALSE(items.at(1).toObject().contains("text"));
    EXPECT_EQ(items.at(2).toObject().value("text").toString(), "title");
    EXPECT_EQ(first.value("texts").toArray(), (QJsonArray{"inside", "title"}));
    // A password field, hidden or shown in the clear, tells only whether it
    // is filled: its text is nowhere in the file.
    for (const auto& [index, filled] : {std::pair{3, true}, std::pair{4, true}, std::pair{5, false}}) {
        const QJsonObject field = items.at(index).toObject();
        SCOPED_TRACE(field.value("name").toString().toStdString());
        EXPECT_FALSE(field.contains("text"));
        EXPECT_EQ(field.value("filled").toBool(!filled), filled);
    }
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    EXPECT_FALSE(bytes.contains("hidden-pin"));
    EXPECT_FALSE(bytes.contains("shown-secret"));

    // Frames drawn after the probe was made are counted: a change on screen
    // draws one.
    const qint64 framesBefore = first.value("frames").toInteger(-1);
    ASSERT_GE(framesBefore, 0);
    view.rootObject()->findChild<QQuickItem*>("shown")->setProperty("color", QColor(Qt::red));
    ::raise(SIGUSR1);
    QJsonObject second;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            second = readFile(file);
            if (second.value("seq").toInt() < 2) return false;
            if (second.value("frames").toInteger() > framesBefore) return true;
            ::raise(SIGUSR1);  // asked again until the frame was drawn
            return false;
        },
        5000));
}
