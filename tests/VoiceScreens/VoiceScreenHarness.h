/*
 * Drives a rendered voice screen from a test and reads the result back. The constructor puts the
 * models on the view's engine, load() creates the screen from its required properties, and lookups
 * by objectName then walk the item tree below the root object, so a successful load() has to come
 * first. Clicks and presses go through QTest at the item's centre in the window, and each input
 * helper ends with settle(), so bindings and short timers have run before the test asserts. Images
 * are grabbed from the same window.
 */
#pragma once

// The classic voice screen in an offscreen window over a view model: the
// voice screens' models (appearance settings, the screen's state and
// actions) as the loaded screen's required properties, clicks by objectName
// and screenshots.

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Voice/VoiceQml.h"
#include "Veltrano/Voice/VoiceScreenActions.h"
#include "Veltrano/Voice/VoiceTabState.h"
#include "support/qt/QuickItems.h"

namespace ptt::test {

// Records what the screen asks for besides the view model's properties.
class RecordingVoiceActions : public QObject, public voice::VoiceScreenActions {
    Q_OBJECT
public:
    // One entry per request, in call order and with repeats kept, so a test can check both
    // sequence and count.
    std::vector<std::string> calls;
    Q_INVOKABLE void startTalking() override { calls.emplace_back("startTalking"); }
    Q_INVOKABLE void stopTalking() override { calls.emplace_back("stopTalking"); }
    Q_INVOKABLE void startVolumePolling() override { calls.emplace_back("startVolumePolling"); }
    Q_INVOKABLE void stopVolumePolling() override { calls.emplace_back("stopVolumePolling"); }
};

inline QString screenshotDir() {
    QString dir = QStringLiteral(SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

class VoiceScreenView {
public:
    // `actions`: null for the view model's own.
    VoiceScreenView(PTTViewModel& vm, screens::AppSettings& settings, voice::VoiceScreenActions* actions,
                    QSize size = QSize(390, 844))
        : settings_(settings), screens_(vm, actions), view() {
        // Done before any load(), because the QML is resolved against this engine as soon as the
        // source is set.
        screens_.install(*view.engine());
        // The root item follows the window, so a test that resizes the view lays the screen out
        // again for that size.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(size);
        view.setColor(Qt::white);
    }

    // The classic screen with its models.
    bool load() { return load(voice::VoiceScreens::tabViewUrl(), screens_.tabViewProperties(settings_)); }
    // Another screen with the given required properties.
    bool load(const QUrl& url, const QVariantMap& properties) {
        // Must come before setSource(): required properties have to be there when the root object
        // is created, or creation fails.
        view.setInitialProperties(properties);
        view.setSource(url);
        // Anything but Ready counts as failure. The errors are recorded without ending the test,
        // so callers should assert on the result.
        if (view.status() != QQuickView::Ready) {
            for (const auto& e : view.errors()) ADD_FAILURE() << e.toString().toStdString();
            return false;
        }
        view.show();
        settle();
        return true;
    }

    // Each turn runs the event loop for 20 ms of real time, 100 ms by default.
    void settle(int turns = 5) {
        for (int i = 0; i < turns; ++i) QTest::qWait(20);
    }
    QObject* item(const QString& name) { return findNamed(view.rootObject(), name); }
    QQuickItem* quickItem(const QString& name) { return qobject_cast<QQuickItem*>(item(name)); }
    bool showing(const QString& name) {
        QQuickItem* i = quickItem(name);
        if (!i) return false;
        // Tests visibility only, up to the root: an item that is scrolled away, covered or fully
        // transparent still counts as showing.
        for (QQuickItem* p = i; p; p = p->parentItem())
            if (!p->isVisible()) return false;
        return true;
    }
    QPoint centreOf(const QString& name) {
        QQuickItem* target = quickItem(name);
        if (!target) {
            ADD_FAILURE() << "no item " << name.toStdString();
            return {};
        }
        // Scene coordinates equal window coordinates here, which is what the QTest mouse calls
        // take.
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }
    void click(const QString& name) {
        QTest::mouseClick(&view, Qt::LeftButton, {}, centreOf(name));
        settle();
    }
    // An item named `name` inside the item named `scope`.
    QQuickItem* within(const QString& scope, const QString& name) {
        return qobject_cast<QQuickItem*>(findNamed(item(scope), name));
    }
    void clickWithin(const QString& scope, const QString& name) {
        QQuickItem* target = within(scope, name);
        if (!target) {
            ADD_FAILURE() << "no item " << name.toStdString() << " in " << scope.toStdString();
            return;
        }
        QTest::mouseClick(&view, Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        settle();
    }
    void longPress(const QString& name) {
        // Taken once, so the release lands where the press did even if the item moves during the
        // hold.
        const QPoint at = centreOf(name);
        QTest::mousePress(&view, Qt::LeftButton, {}, at);
        QTest::qWait(700);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, at);
        settle();
    }
    void rightClick(const QString& name) {
        QTest::mouseClick(&view, Qt::RightButton, {}, centreOf(name));
        settle();
    }
    bool screenshot(const QString& name) {
        settle(10);
        const QImage image = view.grabWindow();
        // False for an empty grab as well as for a file that could not be written.
        return !image.isNull() && image.save(QDir(screenshotDir()).filePath(name + QStringLiteral(".png")));
    }

    // The window's pixels around an item (grown by `margin`), enlarged.
    QImage closeUp(const QString& name, int margin, int zoom) {
        settle(5);
        QQuickItem* target = quickItem(name);
        if (!target) return {};
        // Rounds outwards so no edge pixel is lost: a 10 x 10 item on whole pixels with margin 2
        // gives 14 x 14, and zoom 4 makes that 56 x 56.
        const QRect r = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()))
                            .toAlignedRect()
                            .adjusted(-margin, -margin, margin, margin);
        const QImage image = view.grabWindow();
        return image.copy(r).scaled(r.size() * zoom);
    }
    // Side by side, saved for looking at.
    static bool saveSheet(const std::vector<QImage>& images, const QString& name) {
        int w = 0, h = 0;
        for (const QImage& i : images) w += i.width(), h = std::max(h, i.height());
        // No images, or only null ones, leave nothing to paint on.
        if (w == 0) return false;
        QImage sheet(w, h, QImage::Format_ARGB32);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        int x = 0;
        for (const QImage& i : images) p.drawImage(x, 0, i), x += i.width();
        // The painter has to let go of the image before it is saved.
        p.end();
        return sheet.save(QDir(screenshotDir()).filePath(name + QStringLiteral(".png")));
    }

    voice::VoiceTabState& tab() { return screens_.tab(); }
    voice::VoiceScreens& voiceScreens() { return screens_; }

private:
    // The models outlive the view and its bindings.
    screens::AppSettings& settings_;
    voice::VoiceScreens screens_;

public:
    // Declared after screens_ so that it is destroyed first. Moved above it, the view's bindings
    // would outlive the models they read.
    QQuickView view;
};

}  // namespace ptt::test
