#pragma once

// The stations' pins, all painted by one item over the map: a rounded label
// with a status dot above a pointer whose tip sits on the station. Hundreds
// of pins as separate QML items cost the software renderer a stall on every
// frame; one painted layer costs one image. Each pin's look is drawn once
// into a small picture kept by its label and state, so a frame only
// copies pictures: text and rounded shapes for hundreds of pins on every
// frame kept a busy machine's window from answering. Taps are taken by
// transparent items the QML places with geometryFor(), which draw nothing.

#include <QAbstractItemModel>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QVariantMap>

#include "Veltrano/Map/MapItem.h"
#include "Veltrano/Map/MapRules.h"

namespace ptt::map {

class PinLayer : public QQuickPaintedItem {
    Q_OBJECT
    // A list whose rows carry the role "modelData": a map with callsign,
    // label (the station as shown: shownStationKey), latitude, longitude,
    // status ("online", "recent", else offline), isSelected and isMe.
    Q_PROPERTY(QAbstractItemModel* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(ptt::map::MapItem* mapView READ mapView WRITE setMapView NOTIFY mapViewChanged)
    Q_PROPERTY(QColor bodyColor MEMBER bodyColor_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor selectedColor MEMBER selectedColor_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor textColor MEMBER textColor_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor selectedTextColor MEMBER selectedTextColor_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor onlineColor MEMBER onlineColor_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor recentColor MEMBER recentColor_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor offlineColor MEMBER offlineColor_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor meBorderColor MEMBER meBorderColor_ NOTIFY colorsChanged)

public:
    explicit PinLayer(QQuickItem* parent = nullptr);

    QAbstractItemModel* model() const { return model_; }
    void setModel(QAbstractItemModel* model);
    MapItem* mapView() const { return mapView_; }
    void setMapView(MapItem* view);

    // A pin's box for a label: width, height and the offset of its
    // top-left corner from the station's point, as painted.
    Q_INVOKABLE QVariantMap geometryFor(const QString& label) const;

    void paint(QPainter* painter) override;

    // How many pin pictures are kept (bounded: the whole set is dropped and
    // drawn again once it would pass kMaxSprites).
    int spriteCount() const { return static_cast<int>(sprites_.size()); }
    static constexpr int kMaxSprites = 2048;

signals:
    void modelChanged();
    void mapViewChanged();
    void colorsChanged();

private:
    struct Sprite {
        QImage image;
        PinGeometry geometry;
    };
    const Sprite& sprite(const QString& label, const QString& status, bool selected, bool me);

    QPointer<QAbstractItemModel> model_;
    QPointer<MapItem> mapView_;
    QMetaObject::Connection viewConnection_;
    QFont font_;
    QColor bodyColor_{255, 255, 255, 242};
    QColor selectedColor_{0, 122, 255};
    QColor textColor_{Qt::black};
    QColor selectedTextColor_{Qt::white};
    QColor onlineColor_{52, 199, 89};
    QColor recentColor_{255, 204, 0};
    QColor offlineColor_{142, 142, 147};
    QColor meBorderColor_{0, 122, 255};
    QHash<QString, Sprite> sprites_;
    qreal spriteScale_ = 0;
};

}  // namespace ptt::map
