// PB: the remote picture. It paints the view's back buffer, only the parts
// asked for (each block update asks for its own rectangle), and hands mouse
// actions to its window. After a lost connection it keeps the last picture
// and writes "연결이 끊어짐" over it in red.
#pragma once

#include <QImage>
#include <QWidget>

namespace velmora {

class TVelmoraView;

class ViewPaintBox final : public QWidget {
    Q_OBJECT

  public:
    explicit ViewPaintBox(QWidget* parent);

    // The view whose picture is painted (null: black). Set before the view
    // starts, cleared before it is destroyed.
    void SetView(const TVelmoraView* view) { view_ = view; }
    // The lost-connection state, with the picture as it was then.
    void SetLost(QImage lastPicture);
    bool Lost() const { return lost_; }

  signals:
    void MouseButton(QMouseEvent* event, bool down);
    void MouseMoved(QMouseEvent* event);
    void MouseEntered(bool inside);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    const TVelmoraView* view_ = nullptr;
    bool lost_ = false;
    QImage lastPicture_;
};

}  // namespace velmora
