// The " 감시현황 " page: CHK_TRACE "추적" (a settings control, made by the
// settings page) and LB_TRACE, the trace list, which keeps the last
// kTraceLines lines.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QCheckBox;
class QListWidget;

namespace velmora::serverui {

class TracePage : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kTraceLines = 300;

    TracePage(QCheckBox* traceBox, QWidget* parent = nullptr);

    // Appends the lines, dropping the oldest beyond kTraceLines.
    void Append(const std::vector<std::string>& lines);

    QListWidget* List() const { return list_; }

  private:
    QListWidget* list_ = nullptr;
};

}  // namespace velmora::serverui
