#pragma once

// Unwanted stations: the blocked list over the view model's set (sorted for
// showing; blocking and lifting go through the view model, which stores the
// set), and the report form. A report goes nowhere: the form says so and
// offers to block the station instead.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace ptt {
class PTTViewModel;
}

namespace ptt::settingstab {

class BlockedListModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList callsigns READ callsigns NOTIFY changed)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)

public:
    explicit BlockedListModel(PTTViewModel& viewModel, QObject* parent = nullptr);

    QStringList callsigns() const;
    bool isEmpty() const;
    Q_INVOKABLE bool isBlocked(const QString& callsign) const;
    Q_INVOKABLE void block(const QString& callsign);
    Q_INVOKABLE void unblock(const QString& callsign);
    Q_INVOKABLE QString glyph(const QString& symbolName) const;
    // A row's call sign as shown (shownPeerName); the row keeps the call sign
    // as blocked, which unblocks it.
    Q_INVOKABLE QString shownName(const QString& callsign) const;

signals:
    void changed();

private:
    PTTViewModel& vm_;
};

class ReportForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString callsign READ callsign WRITE setCallsign NOTIFY changed)
    // The reported station as shown (shownPeerName).
    Q_PROPERTY(QString shownCallsign READ shownCallsign NOTIFY changed)
    Q_PROPERTY(ptt::settingstab::BlockedListModel* blocks READ blocks WRITE setBlocks NOTIFY changed)
    Q_PROPERTY(QStringList reasons READ reasons CONSTANT)
    Q_PROPERTY(QString selectedReason READ selectedReason NOTIFY changed)
    Q_PROPERTY(QString additionalInfo READ additionalInfo WRITE setAdditionalInfo NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
    Q_PROPERTY(bool submitted READ submitted NOTIFY changed)
    // The confirmation offers blocking a named station not blocked yet.
    Q_PROPERTY(bool offersBlock READ offersBlock NOTIFY changed)
    Q_PROPERTY(QString confirmationTitle READ confirmationTitle CONSTANT)
    Q_PROPERTY(QString confirmationMessage READ confirmationMessage CONSTANT)

public:
    explicit ReportForm(QObject* parent = nullptr);

    QString callsign() const { return callsign_; }
    void setCallsign(const QString& callsign);
    QString shownCallsign() const;
    BlockedListModel* blocks() const { return blocks_; }
    void setBlocks(BlockedListModel* blocks);
    QStringList reasons() const;
    QString selectedReason() const { return selected_; }
    QString additionalInfo() const { return additionalInfo_; }
    void setAdditionalInfo(const QString& text);
    bool canSubmit() const { return !selected_.isEmpty(); }
    bool submitted() const { return submitted_; }
    bool offersBlock() const;

    // A reason not in the list is ignored; choosing the chosen one keeps it.
    Q_INVOKABLE void choose(const QString& reason);
    // Raises the confirmation; nothing is sent or kept.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void blockStation();

    QString confirmationTitle() const;
    QString confirmationMessage() const;

signals:
    void changed();

private:
    QString callsign_;
    QPointer<BlockedListModel> blocks_;
    QString selected_;
    QString additionalInfo_;
    bool submitted_ = false;
};

}  // namespace ptt::settingstab
