// One round status lamp of the broker window: it shows its colour when lit
// and the button face when dark.
#pragma once

#include <QColor>
#include <QWidget>

namespace velmora {

class LampShape : public QWidget {
    Q_OBJECT

  public:
    LampShape(const QColor& litColour, QWidget* parent = nullptr);

    void SetLit(bool lit);
    bool IsLit() const { return lit_; }
    // The colour it shows now.
    QColor Colour() const;
    QColor LitColour() const { return litColour_; }

  signals:
    void colourChanged(const QColor& colour);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const QColor litColour_;
    bool lit_ = false;
};

}  // namespace velmora
