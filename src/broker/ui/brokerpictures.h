// The broker window's pictures, drawn as SVG in icons/ (a Qt resource) and
// rendered here at the sizes they are shown in, so they stay sharp and need
// no image plug-in.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

class QSvgRenderer;

namespace velmora {

// ":/brokerui/icons/<name>.svg" as an icon, rendered at 16 to 48 pixels.
QIcon BrokerIcon(const QString& name);

// A widget that shows one SVG picture scaled to its own size.
class SvgPicture : public QWidget {
  public:
    SvgPicture(const QString& name, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QSvgRenderer* renderer_;
};

}  // namespace velmora
