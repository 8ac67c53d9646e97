/*
 * Draws a 16-pixel round lamp with a radial highlight. SetLit repaints and emits colourChanged
 * only when the lit state really changes.
 */
#include "broker/ui/lampshape.h"

#include <QPainter>
#include <QRadialGradient>

namespace velmora {

LampShape::LampShape(const QColor& litColour, QWidget* parent)
    : QWidget(parent), litColour_(litColour) {
    setFixedSize(16, 16);
}

QColor LampShape::Colour() const {
    return lit_ ? litColour_ : palette().color(QPalette::Button);
}

void LampShape::SetLit(bool lit) {
    if (lit == lit_) return;
    lit_ = lit;
    update();
    emit colourChanged(Colour());
}

void LampShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF round = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // The gradient centre sits up and to the left of the middle. Lit lamps get a stronger
    // highlight (lighter(160)) than dark ones (lighter(112)).
    QRadialGradient light(round.center() - QPointF(2.5, 2.5), round.width() * 0.7);
    const QColor colour = Colour();
    light.setColorAt(0, colour.lighter(lit_ ? 160 : 112));
    light.setColorAt(1, colour);
    painter.setBrush(light);
    painter.setPen(QPen(palette().color(QPalette::Dark), 1));
    painter.drawEllipse(round);
}

}  // namespace velmora
