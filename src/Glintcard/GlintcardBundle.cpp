// The widget program: draws the app's Live Activity from the lines its
// activity host writes to standard input, in a small card at the top right
// of the screen that stays on top and takes no focus, and exits when that
// input closes. The host keeps one program for all of the app's activities:
// a new activity replaces the card's content in place. Also describes or
// renders a presentation of the activity given on standard input, for checks
// without a screen.

#include "Glintcard/ActivityViewModel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickWindow>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

using glintcard::ActivityViewModel;

enum class Mode { run, describe, render };

struct Options {
    Mode mode = Mode::run;
    QString presentation;
    QString out;
};

void complain(const QString& text) {
    std::cerr << "glintcard: " << text.toStdString() << std::endl;
}

// Every line of standard input up to its end, applied in order.
bool applyAllInput(ActivityViewModel& model) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        try {
            model.apply(QByteArray::fromStdString(line));
        } catch (const glintcard::DecodingError& e) {
            complain(QStringLiteral("bad activity line: %1").arg(QString::fromUtf8(e.what())));
            return false;
        }
    }
    if (!model.hasActivity()) {
        complain(QStringLiteral("no activity on standard input"));
        return false;
    }
    return true;
}

QQuickWindow* loadWindow(QQmlApplicationEngine& engine, ActivityViewModel& model, bool rendering) {
    engine.rootContext()->setContextProperty(QStringLiteral("activity"), &model);
    engine.rootContext()->setContextProperty(QStringLiteral("rendering"), rendering);
    engine.load(QUrl(QStringLiteral("qrc:/glintcard/Main.qml")));
    if (engine.rootObjects().isEmpty()) return nullptr;
    return qobject_cast<QQuickWindow*>(engine.rootObjects().first());
}

int describeActivity() {
    ActivityViewModel model;
    if (!applyAllInput(model)) return 1;
    std::cout << QJsonDocument(model.describeCurrent()).toJson(QJsonDocument::Indented).toStdString();
    return 0;
}

int renderActivity(const Options& options) {
    ActivityViewModel model;
    if (!model.setPresentation(options.presentation)) {
        complain(QStringLiteral("unknown presentation \"%1\"").arg(options.presentation));
        return 2;
    }
    if (!applyAllInput(model)) return 1;
    QQmlApplicationEngine engine;
    // A view that binds to a missing value still draws, wrongly: refuse it.
    bool warned = false;
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [&warned](const QList<QQmlError>&) { warned = true; });
    QQuickWindow* window = loadWindow(engine, model, true);
    if (!window) {
        complain(QStringLiteral("the views did not load"));
        return 1;
    }
    window->show();
    QCoreApplication::processEvents();
    const QImage image = window->grabWindow();
    if (warned) {
        complain(QStringLiteral("the views reported errors"));
        return 1;
    }
    if (image.isNull() || !image.save(options.out, "PNG")) {
        complain(QStringLiteral("could not write %1").arg(options.out));
        return 1;
    }
    return 0;
}

int runActivity(const QString& tracePath) {
    ActivityViewModel model;
    // For checks from outside: every applied line's event and state.
    std::unique_ptr<QFile> trace;
    if (!tracePath.isEmpty()) {
        trace = std::make_unique<QFile>(tracePath);
        if (!trace->open(QIODevice::WriteOnly | QIODevice::Append)) {
            complain(QStringLiteral("cannot write %1").arg(tracePath));
            return 1;
        }
    }
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadWindow(engine, model, false);
    if (!window) {
        complain(QStringLiteral("the views did not load"));
        return 1;
    }

    // The card stays hidden until the host starts another activity.
    QObject::connect(&model, &ActivityViewModel::dismissed, qApp, [](const QString& id) {
        std::fputs(("dismissed " + id.toUtf8() + "\n").constData(), stdout);
        std::fflush(stdout);
    });

    // Where desktops keep such cards: the top right of the work area.
    const auto place = [window] {
        const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        constexpr int kGap = 16;
        window->setPosition(area.right() + 1 - kGap - window->width(), area.top() + kGap);
    };
    place();
    QObject::connect(window, &QWindow::widthChanged, window, place);
    QObject::connect(window, &QWindow::screenChanged, window, place);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, qApp, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // The host closed our input (or died): the activity is over.
            input.setEnabled(false);
            model.leave();
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line.isEmpty()) continue;
            try {
                if (model.apply(line) && trace) {
                    trace->write(model.traceLine() + '\n');
                    trace->flush();
                }
            } catch (const glintcard::DecodingError& e) {
                complain(QStringLiteral("ignored a bad activity line: %1").arg(QString::fromUtf8(e.what())));
            }
        }
        // One malformed endless line must not grow without bound.
        if (pending.size() > 1 << 20) {
            complain(QStringLiteral("ignored an overlong activity line"));
            pending.clear();
        }
    });
    return QCoreApplication::exec();
}

void removeOldQmlCache() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty()) return;
    QDir(cache + QStringLiteral("/qmlcache")).removeRecursively();
    QDir().rmdir(cache);  // only when nothing else is there
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--describe") == 0) options.mode = Mode::describe;
        if (std::strcmp(argv[i], "--render") == 0) options.mode = Mode::render;
    }

    if (options.mode == Mode::describe) {
        QCoreApplication app(argc, argv);
        return describeActivity();
    }
    if (options.mode == Mode::render) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Twice the point size, as a phone screen shows it.
        if (!qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
    }
    // A card of a few flat shapes: Qt Quick's software renderer draws it
    // for a fraction of the memory of an OpenGL stack (none is loaded) and
    // repaints only what changed.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glintcard"));
    // The card's few small views compile in no time that shows: Qt keeps no
    // compiled copy of them (it would write it readable by others), and the
    // copy an earlier version left is removed.
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    removeOldQmlCache();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Draws the Veltrano Live Activity given on standard input."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("describe"), QStringLiteral("Print what every view shows, as JSON.")});
    parser.addOption({QStringLiteral("render"), QStringLiteral("Render one presentation offscreen."),
                      QStringLiteral("presentation")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("PNG file to render into."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("trace"),
                      QStringLiteral("Append every applied activity line's state to this file."),
                      QStringLiteral("file")});
    parser.process(app);

    if (options.mode == Mode::render) {
        options.presentation = parser.value(QStringLiteral("render"));
        options.out = parser.value(QStringLiteral("out"));
        if (options.out.isEmpty()) {
            complain(QStringLiteral("--render needs --out FILE.png"));
            return 2;
        }
        return renderActivity(options);
    }
    return runActivity(parser.value(QStringLiteral("trace")));
}
