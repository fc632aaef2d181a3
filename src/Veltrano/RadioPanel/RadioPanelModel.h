#pragma once

// The radio panel's model: it owns the radio-control session, holds the
// panel's own state (drag tuning, keypad and deletion overlays, the
// favourites, the parameter panel, the talk key) and hands the screen every
// text, colour and flag it shows, ready to bind. The screen calls its
// actions; nothing of the panel is decided in QML.
//
// The panel's source (RadioPanelSource) carries the app's view model and
// the file of the user defaults; the screen's shell sets it. appear()
// attaches the session and loads the favourites, disappear() detaches.
//
// Main thread only.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>
#include <vector>

#include "Veltrano/RadioPanel/RadioPanelRules.h"
#include "Veltrano/Radio/YaesuViewModel.h"

namespace ptt {
class PTTViewModel;
class UserDefaults;
}  // namespace ptt

namespace ptt::radiopanel {

// The panel's nine colours.
class RadioPanelTheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor panelBg MEMBER panelBg CONSTANT)
    Q_PROPERTY(QColor lcdBg MEMBER lcdBg CONSTANT)
    Q_PROPERTY(QColor amber MEMBER amber CONSTANT)
    Q_PROPERTY(QColor green MEMBER green CONSTANT)
    Q_PROPERTY(QColor red MEMBER red CONSTANT)
    Q_PROPERTY(QColor dimText MEMBER dimText CONSTANT)
    Q_PROPERTY(QColor brightText MEMBER brightText CONSTANT)
    Q_PROPERTY(QColor separator MEMBER separator CONSTANT)
public:
    using QObject::QObject;
    const QColor background = QColor::fromRgbF(0.10f, 0.11f, 0.13f);
    const QColor panelBg = QColor::fromRgbF(0.14f, 0.16f, 0.19f);
    const QColor lcdBg = QColor::fromRgbF(0.06f, 0.07f, 0.09f);
    const QColor amber = QColor::fromRgbF(1.0f, 0.76f, 0.0f);
    const QColor green = QColor::fromRgbF(0.2f, 0.85f, 0.3f);
    const QColor red = QColor::fromRgbF(0.95f, 0.2f, 0.2f);
    const QColor dimText = QColor::fromRgbF(0.45f, 0.48f, 0.52f);
    const QColor brightText = QColor::fromRgbF(0.9f, 0.92f, 0.95f);
    const QColor separator = QColor::fromRgbF(0.25f, 0.28f, 0.32f);

    QColor tint(MeterTint t) const;
};

// What the app hands every panel: its view model and the user defaults'
// file (for the favourites). A test may leave the view model out.
class RadioPanelSource : public QObject {
    Q_OBJECT
public:
    RadioPanelSource(PTTViewModel* viewModel, QString defaultsFile, QObject* parent = nullptr);
    PTTViewModel* viewModel() const;
    const QString& defaultsFile() const { return defaultsFile_; }

private:
    QPointer<PTTViewModel> viewModel_;
    QString defaultsFile_;
};

// The keypad sheet's input. Each opening of the sheet makes a new one.
class FrequencyKeypadModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString input READ input NOTIFY inputChanged)
    Q_PROPERTY(QString displayText READ displayText NOTIFY inputChanged)
    Q_PROPERTY(QString rawLine READ rawLine NOTIFY inputChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY inputChanged)
    Q_PROPERTY(bool outOfRange READ outOfRange NOTIFY inputChanged)
    // The value to confirm; 0 while not valid.
    Q_PROPERTY(quint64 value READ value NOTIFY inputChanged)
public:
    explicit FrequencyKeypadModel(QObject* parent = nullptr);

    const QString& input() const { return input_; }
    QString displayText() const { return keypadDisplay(input_); }
    QString rawLine() const { return keypadRawLine(input_); }
    bool valid() const { return keypadValid(input_, minTuningHz, maxTuningHz); }
    bool outOfRange() const { return keypadOutOfRange(input_, minTuningHz, maxTuningHz); }
    quint64 value() const { return valid() ? keypadValue(input_).value_or(0) : 0; }

    Q_INVOKABLE void press(const QString& digit);
    Q_INVOKABLE void back();
    Q_INVOKABLE void clear();

signals:
    void inputChanged();

private:
    void setInput(const QString& input);
    QString input_;
};

class RadioPanelModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* source READ sourceObject WRITE setSourceObject NOTIFY sourceChanged)
    Q_PROPERTY(ptt::YaesuViewModel* session READ session CONSTANT)
    Q_PROPERTY(ptt::radiopanel::RadioPanelTheme* theme READ theme CONSTANT)
    Q_PROPERTY(QString stationLabel READ stationLabelText CONSTANT)

    Q_PROPERTY(bool isTransmitting READ isTransmitting NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // LED colours.
    Q_PROPERTY(QColor kzvLed READ kzvLed NOTIFY changed)
    Q_PROPERTY(QColor catLed READ catLed NOTIFY changed)
    Q_PROPERTY(bool catLit READ catLit NOTIFY changed)
    Q_PROPERTY(QString swrLedText READ swrLedText NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(double lcdOpacity READ lcdOpacity NOTIFY changed)
    // The LCD.
    Q_PROPERTY(QString freqMhz READ freqMhz NOTIFY changed)
    Q_PROPERTY(QString freqKhz READ freqKhz NOTIFY changed)
    Q_PROPERTY(QString freqHz READ freqHz NOTIFY changed)
    // -1 while no group is tuned, else 0 (MHz), 1 (kHz), 2 (Hz).
    Q_PROPERTY(int tuningSegment READ tuningSegmentIndex NOTIFY changed)
    Q_PROPERTY(QString tuningBadge READ tuningBadgeText NOTIFY changed)
    Q_PROPERTY(QString modeText READ modeText NOTIFY changed)
    Q_PROPERTY(QString infoLine READ infoLine NOTIFY changed)
    Q_PROPERTY(QString vfoBText READ vfoBText CONSTANT)
    // The meter.
    Q_PROPERTY(QString meterTitle READ meterTitle NOTIFY changed)
    Q_PROPERTY(QString meterReading READ meterReadingText NOTIFY changed)
    // Fifteen maps {color, lit}.
    Q_PROPERTY(QVariantList meterCells READ meterCells NOTIFY meterCellsChanged)
    Q_PROPERTY(QStringList meterScale READ meterScaleLabels NOTIFY changed)
    // The scale's row: each label {text, index, gap: false}, a flexible gap
    // {text: "", gap: true} between two labels.
    Q_PROPERTY(QVariantList meterScaleRow READ meterScaleRow NOTIFY changed)
    // Buttons: maps {label, active}.
    Q_PROPERTY(QVariantList modeButtons READ modeButtons NOTIFY modeButtonsChanged)
    Q_PROPERTY(QVariantList bandButtons READ bandButtons NOTIFY bandButtonsChanged)
    // Chips: maps {id, text}.
    Q_PROPERTY(QVariantList favoriteChips READ favoriteChips NOTIFY favoritesChanged)
    Q_PROPERTY(bool paramsExpanded READ paramsExpanded NOTIFY changed)
    Q_PROPERTY(int paramsToggleMs READ paramsToggleDuration CONSTANT)
    // Six maps {name, value, color}, two to a row.
    Q_PROPERTY(QVariantList paramItems READ paramItems NOTIFY paramItemsChanged)
    Q_PROPERTY(QString talkLabel READ talkLabel NOTIFY changed)
    Q_PROPERTY(bool pttPressing READ pttPressing NOTIFY changed)
    // Overlays.
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool showFreqKeypad READ showFreqKeypad NOTIFY changed)
    Q_PROPERTY(bool hasPendingDelete READ hasPendingDelete NOTIFY favoritesChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY favoritesChanged)

public:
    static constexpr std::chrono::milliseconds toastLifetime{3000};
    static constexpr const char* stationLabel = "REMOTE · CAT";

    explicit RadioPanelModel(QObject* parent = nullptr);
    ~RadioPanelModel() override;

    QObject* sourceObject() const { return source_; }
    void setSourceObject(QObject* source);
    YaesuViewModel* session() const { return session_; }
    RadioPanelTheme* theme() const { return theme_; }
    QString stationLabelText() const { return QString::fromUtf8(stationLabel); }

    // ---- lifecycle
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();

    // ---- what the screen shows
    bool isTransmitting() const;
    QString title() const;
    QColor kzvLed() const;
    bool catLit() const;
    QColor catLed() const;
    QString swrLedText() const;
    QString statusText() const;
    double lcdOpacity() const;
    uint64_t displayedHz() const;
    QString freqMhz() const { return frequencyGroups(displayedHz()).mhz; }
    QString freqKhz() const { return frequencyGroups(displayedHz()).khz; }
    QString freqHz() const { return frequencyGroups(displayedHz()).hz; }
    int tuningSegmentIndex() const { return tuningSegment_ ? static_cast<int>(*tuningSegment_) : -1; }
    QString tuningBadgeText() const;
    QString modeText() const;
    QString infoLine() const;
    QString vfoBText() const;
    QString meterTitle() const;
    QString meterReadingText() const;
    QVariantList meterCells() const;
    QStringList meterScaleLabels() const { return meterScale(isTransmitting()); }
    QVariantList meterScaleRow() const;
    QVariantList modeButtons() const;
    QVariantList bandButtons() const;
    QVariantList favoriteChips() const;
    bool paramsExpanded() const { return paramsExpanded_; }
    int paramsToggleDuration() const { return paramsToggleMs; }
    QVariantList paramItems() const;
    QString talkLabel() const;
    bool pttPressing() const { return pttPressing_; }
    bool hasError() const;
    QString errorText() const;
    bool showFreqKeypad() const { return showFreqKeypad_; }
    bool hasPendingDelete() const { return pendingDeleteFav_.has_value(); }
    QString deleteMessage() const;

    // ---- the LCD: keypad and drag tuning
    // A tap on the LCD opens the keypad unless transmitting.
    Q_INVOKABLE void tapLcd();
    Q_INVOKABLE void confirmKeypad(quint64 hz);
    Q_INVOKABLE void closeKeypad();
    // A long press on a group (0 MHz, 1 kHz, 2 Hz) starts tuning it, unless
    // another group is being tuned.
    Q_INVOKABLE void beginTuning(int segment);
    // The drag's horizontal translation in points since it began.
    Q_INVOKABLE void dragTuning(int segment, double translation);
    // Sends the tuned frequency when it differs from the start, then clears
    // the tuning state; a second call finds nothing to do.
    Q_INVOKABLE void commitAndResetTuning();

    // ---- modes, bands, favourites
    Q_INVOKABLE void tapMode(const QString& mode);
    Q_INVOKABLE void tapBand(const QString& label);
    Q_INVOKABLE void tapFavorite(const QString& id);
    Q_INVOKABLE void longPressFavorite(const QString& id);
    Q_INVOKABLE void addCurrentToFavorites();
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

    // ---- parameters and talk key
    Q_INVOKABLE void toggleParams();
    // By the item's label: "PWR", "AGC", "DNR", "NB", "前置", "压缩".
    Q_INVOKABLE void tapParam(const QString& name);
    // Every touch change; only the first of a touch does anything.
    Q_INVOKABLE void pressTalk();
    // The finger lifts or the touch is taken away.
    Q_INVOKABLE void releaseTalk();
    Q_INVOKABLE void dismissError();

    // ---- for tests
    const std::vector<Favorite>& favorites() const { return favorites_; }
    std::optional<uint64_t> tuningPreviewHz() const { return tuningPreviewHz_; }
    int tuningMultiplier() const { return tuningMultiplier_; }
    void loadFavorites();
    void deleteFavorite(const QUuid& id);

signals:
    void sourceChanged();
    // One signal for everything derived from the session and the panel's state.
    void changed();
    void favoritesChanged();
    // The lists behind Repeaters change only when their content does: a new
    // list rebuilds every delegate, which would drop a tap in progress and
    // redraw the buttons at each meter reading.
    void meterCellsChanged();
    void modeButtonsChanged();
    void bandButtonsChanged();
    void paramItemsChanged();

private slots:
    void sessionPropertyChanged();

private:
    PTTViewModel* viewModel() const;
    void saveFavorites();
    void onErrorChanged();
    void refreshLists();
    const Favorite* favoriteById(const QString& id) const;

    QPointer<RadioPanelSource> source_;
    QVariantList shownMeterCells_, shownModeButtons_, shownBandButtons_, shownParamItems_;
    RadioPanelTheme* theme_;
    YaesuViewModel* session_;
    std::unique_ptr<UserDefaults> defaults_;
    QMetaObject::Connection vmConnected_, vmTalking_;
    bool errorShown_ = false;
    bool sessionChangePending_ = false;

    bool paramsExpanded_ = true;
    bool pttPressing_ = false;
    bool showFreqKeypad_ = false;
    std::optional<FreqSegment> tuningSegment_;
    uint64_t tuningStartHz_ = 0;
    std::optional<uint64_t> tuningPreviewHz_;
    int tuningMultiplier_ = 1;
    std::optional<QUuid> favLongPressedId_;
    std::vector<Favorite> favorites_;
    std::optional<Favorite> pendingDeleteFav_;
};

}  // namespace ptt::radiopanel
