#pragma once

// A start that stops before the main window says why in a window of its own
// as well as on stderr: a user who started the app from the desktop sees no
// terminal. The window shows a heading, a sentence or two and, when there is
// one, the command line that gets the user going (selectable, with a copy
// button); "关闭" ends it. The texts are made by the caller; this object only
// holds them and the copy note.

#include <QObject>
#include <QString>

namespace ptt::screens {

class StartFailureNotice : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString body READ body CONSTANT)
    Q_PROPERTY(QString command READ command CONSTANT)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(QString copyNote READ copyNote NOTIFY copiedChanged)

public:
    struct Texts {
        QString heading;
        QString body;
        QString command;  // empty: no command to offer
    };

    explicit StartFailureNotice(Texts texts, QObject* parent = nullptr);

    QString heading() const { return texts_.heading; }
    QString body() const { return texts_.body; }
    QString command() const { return texts_.command; }
    bool copied() const { return copied_; }
    // The clipboard goes with the window on a desktop without a clipboard
    // keeper, so the note says to paste first.
    QString copyNote() const;

    // Puts the command on the clipboard.
    Q_INVOKABLE void copyCommand();

    static QString viewUrl();

signals:
    void copiedChanged();

private:
    Texts texts_;
    bool copied_ = false;
};

// Shows the notice and returns once its window is closed.
void showStartFailure(const StartFailureNotice::Texts& texts);

}  // namespace ptt::screens
