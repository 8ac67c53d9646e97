// The broker's About box: a white tool window "About ZT Broker ?", 424 x 441,
// centred on the screen, with the picture, the last build date (LB_LAST,
// filled when the box shows) and the update history (MM_HISTORY).
#pragma once

#include <QDialog>

class QLabel;

namespace velmora {

class TDLGABOUT : public QDialog {
    Q_OBJECT

  public:
    static constexpr char kLastBuild[] = "2003.07.24";

    explicit TDLGABOUT(QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLabel* lastBuild_;
};

}  // namespace velmora
