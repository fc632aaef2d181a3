/*
 * Paints the pins of a list model over the map as ready-made pictures, one per distinct look.
 * Changes of the model, the map's view or the colours only ask for a repaint; paint() then reads
 * every row afresh, fetches its picture through sprite() and copies it to the place the map gives
 * for the row's coordinates. The pictures are shared state that depends on the colours and the
 * screen's scale, so a change of either empties them. Qt Quick may call paint() on its render
 * thread, and holds the GUI thread meanwhile, which is what lets it read the model and the map.
 */
#include "Veltrano/Map/PinLayer.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include <cmath>

namespace ptt::map {

namespace {
const QByteArray kRowRole = QByteArrayLiteral("modelData");

// Finds the number behind the role name by a linear search; a model without that name is read
// through the display role.
int rowRole(const QAbstractItemModel* model) {
    const auto roles = model->roleNames();
    for (auto it = roles.begin(); it != roles.end(); ++it)
        if (it.value() == kRowRole) return it.key();
    return Qt::DisplayRole;
}
}  // namespace

PinLayer::PinLayer(QQuickItem* parent) : QQuickPaintedItem(parent), font_(QGuiApplication::font()) {
    font_.setPixelSize(12);
    font_.setWeight(QFont::DemiBold);
    setAntialiasing(true);
    // The picture key holds no colours, so pictures in the old ones would still be found if they
    // were kept.
    connect(this, &PinLayer::colorsChanged, this, [this] {
        sprites_.clear();
        update();
    });
}

void PinLayer::setModel(QAbstractItemModel* model) {
    if (model == model_) return;
    // Drops every connection from the old model to this layer, so a model no longer shown causes
    // no repaints.
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    if (model_) {
        // Any change of the rows redraws the layer; the list itself
        // coalesces the stations' reports, so this stays a few times a second.
        const auto redraw = [this] { update(); };
        connect(model_, &QAbstractItemModel::dataChanged, this, redraw);
        connect(model_, &QAbstractItemModel::rowsInserted, this, redraw);
        connect(model_, &QAbstractItemModel::rowsRemoved, this, redraw);
        connect(model_, &QAbstractItemModel::rowsMoved, this, redraw);
        connect(model_, &QAbstractItemModel::modelReset, this, redraw);
        connect(model_, &QAbstractItemModel::layoutChanged, this, redraw);
    }
    emit modelChanged();
    update();
}

void PinLayer::setMapView(MapItem* view) {
    if (view == mapView_) return;
    // On the first call the handle is still empty and this does nothing.
    disconnect(viewConnection_);
    mapView_ = view;
    if (mapView_) viewConnection_ = connect(mapView_, &MapItem::viewChanged, this, [this] { update(); });
    emit mapViewChanged();
    update();
}

// Measures with the same font and pinGeometry() as sprite(), so the tap boxes match the painted
// pins; change both together.
QVariantMap PinLayer::geometryFor(const QString& label) const {
    const QFontMetricsF metrics(font_);
    const PinGeometry g = pinGeometry(metrics.horizontalAdvance(label), metrics.height());
    return {{QStringLiteral("width"), g.width},
            {QStringLiteral("height"), g.height},
            {QStringLiteral("offsetX"), g.offsetX},
            {QStringLiteral("offsetY"), g.offsetY}};
}

// The reference holds only until the next call, which may clear or regrow the hash. Label "A1",
// online, not selected and me gives the key "A1", the separator, then "online-M".
const PinLayer::Sprite& PinLayer::sprite(const QString& label, const QString& status, bool selected, bool me) {
    const QString key = label + QLatin1Char('\x1f') + status + (selected ? QLatin1Char('S') : QLatin1Char('-')) +
                        (me ? QLatin1Char('M') : QLatin1Char('-'));
    auto found = sprites_.constFind(key);
    if (found != sprites_.constEnd()) return *found;
    if (sprites_.size() >= kMaxSprites) sprites_.clear();

    const QFontMetricsF metrics(font_);
    Sprite made;
    made.geometry = pinGeometry(metrics.horizontalAdvance(label), metrics.height());
    const PinGeometry& g = made.geometry;
    const qreal scale = spriteScale_;
    // Rounded up with a pixel to spare: a width of 50.5 at scale 1.5 is 75.75, so 77 pixels.
    made.image = QImage(static_cast<int>(std::ceil(g.width * scale)) + 1,
                        static_cast<int>(std::ceil(g.height * scale)) + 1, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so all drawing below is in logical units whatever the scale.
    made.image.setDevicePixelRatio(scale);
    made.image.fill(Qt::transparent);
    QPainter p(&made.image);
    p.setFont(font_);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor body = selected ? selectedColor_ : bodyColor_;

    // The pointer first, so the label's edge covers its base.
    QPainterPath pointer;
    const QPointF a(g.arrowX, g.arrowY);
    pointer.moveTo(a);
    pointer.lineTo(a + QPointF(10, 0));
    pointer.lineTo(a + QPointF(5, 8));
    pointer.closeSubpath();
    p.fillPath(pointer, body);

    const QRectF box(0, 0, g.width, g.bodyHeight);
    if (me && !selected) {
        // A border drawn inside the label's edge, as a 2-pixel frame.
        p.setPen(QPen(meBorderColor_, 2));
        p.setBrush(body);
        // The pen reaches 1 to each side of its path, so the inset box with radius 11 has the same
        // outer edge as the plain one with radius 12.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 11, 11);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(body);
        p.drawRoundedRect(box, 12, 12);
    }
    p.setPen(Qt::NoPen);
    // An unknown or empty status gets the offline colour.
    p.setBrush(status == QLatin1String("online")   ? onlineColor_
               : status == QLatin1String("recent") ? recentColor_
                                                   : offlineColor_);
    p.drawEllipse(QRectF(QPointF(g.dotX, g.dotY), QSizeF(8, 8)));

    p.setPen(selected ? selectedTextColor_ : textColor_);
    // Text is placed by its baseline, hence the ascent added to the label's top.
    p.drawText(QPointF(g.labelX, g.labelY + metrics.ascent()), label);
    // The painter must let go of the image before it is moved into the hash.
    p.end();
    return *sprites_.insert(key, std::move(made));
}

void PinLayer::paint(QPainter* p) {
    if (!model_ || !mapView_) return;
    // Pictures for the screen they are shown on: a window moved to a
    // screen of another scale draws them again.
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The scale starts at 0, so the first paint always sets it before a picture is made.
    if (scale != spriteScale_) {
        sprites_.clear();
        spriteScale_ = scale;
    }
    const int role = rowRole(model_);
    const int rows = model_->rowCount();
    // One unit wider on each side, as rounding can shift a pin by up to half a unit into view.
    const QRectF visible(-1, -1, width() + 2, height() + 2);
    // In the list's order, so a later pin lies over an earlier one, as the
    // tap items above the layer do.
    for (int row = 0; row < rows; ++row) {
        const QVariantMap pin = model_->data(model_->index(row, 0), role).toMap();
        const Sprite& s = sprite(pin.value(QStringLiteral("label")).toString(), pin.value(QStringLiteral("status")).toString(),
                                 pin.value(QStringLiteral("isSelected")).toBool(),
                                 pin.value(QStringLiteral("isMe")).toBool());
        const PinGeometry& g = s.geometry;
        const QPointF at = mapView_->pointFor(pin.value(QStringLiteral("latitude")).toDouble(),
                                              pin.value(QStringLiteral("longitude")).toDouble());
        const QPointF origin = at + QPointF(g.offsetX, g.offsetY);
        // Tested only after sprite(), which supplies the size, so pins out of view take up
        // pictures too.
        if (!visible.intersects(QRectF(origin, QSizeF(g.width, g.height)))) continue;
        // On whole pixels: a picture copied between pixels is blended,
        // which costs more and blurs the text.
        p->drawImage(QPointF(std::round(origin.x()), std::round(origin.y())), s.image);
    }
}

}  // namespace ptt::map
