#pragma once
// The transfer box: a small tool window, always on top, that shows the
// progress of the running FTP transfer in five value labels. It only shows
// what the progress handler gives it; its place on the screen is kept
// between runs: read when it is first shown, written once when it goes.

#include <QTimer>
#include <QWidget>

#include <array>
#include <optional>
#include <string_view>

#include "engine/interpreter/EngineWindows.h"

class QLabel;
class QProgressBar;

namespace varno::interp {

class TransferDialog : public QWidget, public TransferBox {
    Q_OBJECT
public:
    explicit TransferDialog(QWidget* parent = nullptr);
    ~TransferDialog() override;

    // `label` is a TransferLabel; the text is CP1255.
    void setLabel(int label, std::string_view text) override;
    void showBox() override { show(); }
    void hideBox() override { hide(); }
    bool boxShown() const override { return isVisible(); }
    void repaintBox() override {
        showDue();
        repaint();
    }
    void keepPlace() override;
    QString labelText(int label) const;
    bool flashing() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void restorePosition();
    void savePosition() const;

    bool m_placeRead = false;
    bool m_placed = false;  // shown, and its place not yet written
    std::array<QLabel*, 5> m_values{};  // lblFile, lblTransferred, lblElapsed, lblLeft, lblRate
    QProgressBar* m_flasher;
    // The flasher moves a step at a time: a style's own busy animation
    // repaints the box sixty times a second for as long as it is up.
    QTimer m_flash;
    // Label texts reach the screen at most ten times a second: a run of
    // short files would otherwise lay out and paint the box for each.
    std::array<std::optional<QString>, 5> m_due{};
    QTimer m_show;
    void showDue();
};

}  // namespace varno::interp
