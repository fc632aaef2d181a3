/*
 * Shows the real panel screen over a source chosen by the test and lets the test work it like a
 * user, with lookups, mouse clicks and saved images. ensureGuiApplication() has to run before a
 * PanelWindow is made, because the engine and window need the application and the constructor does
 * not create it. The constructor hands the model to the screen, and lookups then start from that
 * screen. If the screen fails to load, both pointers stay null and ready() is false.
 */
#pragma once

// The radio panel's screen in an offscreen window over a new model: items
// by objectName, clicks at their centre, and pictures into
// build/<preset>/screenshots/radiopanel.
// The first use makes the GUI application and turns QML warnings into
// failures.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

#include "Veltrano/RadioPanel/RadioPanelModel.h"
#include "Veltrano/RadioPanel/RadioPanelQml.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "support/qt/QmlWarnings.h"

namespace ptt::test {

inline void ensureGuiApplication() {
    if (!QGuiApplication::instance()) {
        // Qt picks its platform while the application is constructed, and the graphics API has to
        // be set before the first window, so both come first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // QGuiApplication keeps references to argc and argv for as long as it lives, so they must
        // not be locals that vanish on return.
        static int argc = 1;
        static char name[] = "radiopanel_tests";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
        screens::installScreenFonts();
    }
    failOnQmlWarnings();
    radiopanel::registerRadioPanelQmlTypes();
}

// Searches depth first and returns the first match, `from` included. Visual children and QObject
// children are separate trees in Qt Quick, and an item may be in just one of them, so both are
// walked.
inline QObject* findNamed(QObject* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    if (auto* item = qobject_cast<QQuickItem*>(from)) {
        for (QQuickItem* child : item->childItems()) {
            if (QObject* hit = findNamed(child, name)) return hit;
        }
    }
    for (QObject* child : from->children()) {
        if (QObject* hit = findNamed(child, name)) return hit;
    }
    return nullptr;
}

class PanelWindow {
public:
    // Builds the screen over a new model on `source`; the model goes with
    // the screen. Check `ready()` before use.
    PanelWindow(radiopanel::RadioPanelSource& source, int width, int height) {
        radiopanel::installRadioPanel(engine_);
        window_.resize(width, height);
        panel_ = new radiopanel::RadioPanelModel();
        panel_->setSourceObject(&source);
        QQmlComponent component(&engine_, radiopanel::radioPanelScreenUrl());
        QObject* made = component.isReady()
                            ? component.createWithInitialProperties({{"panel", QVariant::fromValue(panel_)}})
                            : nullptr;
        if (!made) {
            ADD_FAILURE() << component.errorString().toStdString();
            // The model has no parent yet, so on this path nothing else would delete it.
            delete panel_;
            panel_ = nullptr;
            return;
        }
        panel_->setParent(made);
        screen_ = qobject_cast<QQuickItem*>(made);
        // A created item has no visual parent by itself and would not be drawn without this.
        screen_->setParentItem(window_.contentItem());
        screen_->setSize(QSizeF(width, height));
        window_.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }
    // The screen goes first: the panel disappears and detaches its session.
    ~PanelWindow() { delete screen_; }

    bool ready() const { return screen_ != nullptr; }
    radiopanel::RadioPanelModel& panel() { return *panel_; }
    QQuickWindow& window() { return window_; }

    QObject* find(const QString& name) { return findNamed(screen_, name); }
    // A missing item gives an invalid QVariant, so text() returns "" both for an empty text and
    // for a name that does not exist.
    QVariant property(const QString& name, const char* property) {
        QObject* o = find(name);
        return o ? o->property(property) : QVariant();
    }
    QString text(const QString& name) { return property(name, "text").toString(); }
    bool click(const QString& name) {
        auto* item = qobject_cast<QQuickItem*>(find(name));
        if (!item) return false;
        // An item's own coordinates start at its corner, while the click needs window coordinates.
        // True from click() means the item was found, not that it reacted.
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window_, Qt::LeftButton, {}, at.toPoint());
        QCoreApplication::processEvents();
        return true;
    }
    void picture(const QString& name) {
        QTest::qWait(300);  // animations end
        const QString shots = QStringLiteral(SCREENSHOT_DIR);
        QDir().mkpath(shots);
        // The size is part of the name, as in "main-800x480.png", so pictures of one screen in
        // several sizes do not overwrite each other.
        const QString file =
            shots + "/" + name + QStringLiteral("-%1x%2.png").arg(window_.width()).arg(window_.height());
        EXPECT_TRUE(screens::saveWindowImage(window_, file)) << file.toStdString();
    }

private:
    // Members are destroyed in reverse order, so the engine outlives the window; the screen is
    // already gone by then.
    QQmlEngine engine_;
    QQuickWindow window_;
    radiopanel::RadioPanelModel* panel_ = nullptr;
    QQuickItem* screen_ = nullptr;
};

}  // namespace ptt::test
