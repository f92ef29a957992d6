#pragma once
// The main window VARNOFTR: right to left, its menu bar, the top strip with
// the identity labels and the two tab buttons, the incoming side (the list
// of files waiting at the bureau and the incoming list) and the outgoing
// side (the outgoing list). It only shows and forwards: every command runs
// in Desktop. Controls carry the system's names as object names, so later
// work finds them with action("MNU_...") and button("CMD_...").

#include "desktop/main/DesktopWindow.h"

#include <QMainWindow>
#include <QRect>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPrinter;
class QPushButton;
class QTableView;
class QWidget;

namespace varno::desktop {

class Desktop;
class GridTableModel;

// Qt's print dialog over the printer, modal to the active window; false: Cancel.
bool askForPrinter(QPrinter& printer);

class MainWindow : public QMainWindow, public DesktopWindow {
    Q_OBJECT
public:
    explicit MainWindow(Desktop& desktop, QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- DesktopWindow ----
    void setControlVisible(std::string_view name, bool visible) override;
    void setControlEnabled(std::string_view name, bool enabled) override;
    void setControlText(std::string_view name, const std::string& text) override;
    bool controlVisible(std::string_view name) const override;
    bool controlEnabled(std::string_view name) const override;
    std::string controlText(std::string_view name) const override;
    void setControlToolTip(std::string_view name, const std::string& text) override;
    std::string controlToolTip(std::string_view name) const override;
    std::string windowTitle() const override;
    void setWindowTitle(const std::string& title) override;
    int screenWidth() const override;
    int screenHeight() const override;
    void placeWindow(int left, int top, int width, int height) override;
    void resizeFonts(const DesktopState& state) override;
    void setContrastColors(const DesktopState& state) override;
    void setMenuColor(const DesktopState& state, unsigned long colour) override;
    void setListFont(float pointSize) override;
    void cmdMainTab_Click(int index) override;
    int currentTab() const override { return m_tab; }
    void attachList(ListId list, Grid& grid, const GridFitRule& rule) override;
    void fitListColumns(ListId list, const Grid& grid, const GridFitRule& rule) override;
    PrintEnd printList(ListId list, const Grid& grid, const std::string& title) override;
    void bringForward() override;
    bool shownToPerson() const override;
    bool programActive() const override;
    void showAbout() override;
    bool personFree() const override;
    bool closeWindow() override;

    // Chooses the printer for a list (the print dialog); false: Cancel.
    // With no screen nothing is asked and nothing printed.
    std::function<bool(QPrinter& printer)> choosePrinter;
    // The view of a list.
    QTableView* listView(ListId list);

    // ---- for later work ----
    QAction* action(std::string_view name) const;
    QMenu* menu(std::string_view name) const;
    QPushButton* button(std::string_view name) const;
    QWidget* control(std::string_view name) const;

    // Style_Main_Tabs: the chosen tab dark red, the other blue-grey.
    void Style_Main_Tabs(int index);
    // Set_Panels_Style: one frame style for every panel.
    void Set_Panels_Style();
    // The display diagnostics of the logo picture.
    void Image2_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject* find(std::string_view name) const;
    void buildMenus();
    QWidget* buildIncomingSide();
    QWidget* buildOutgoingSide();
    void wireListEvents();
    // Runs a command the person started here; what waited for the person
    // is told once it has returned.
    void personCommand(const std::function<void()>& work);
    // Tells what waits in the desktop's queue, once nothing of the person's is open.
    void drainSoon();
    friend class PersonFreeWatch;
    void nameForAccessibility();
    // The window's frame where placeWindow put the window.
    void fitFrameToPlace();

    Desktop& m_desktop;
    std::map<std::string, QObject*, std::less<>> m_controls;
    QTableView* m_vsVarno = nullptr;
    QTableView* m_vsIn = nullptr;
    QTableView* m_vsOut = nullptr;
    std::vector<std::unique_ptr<GridTableModel>> m_models;  // the lists' models, as attached
    QWidget* m_pnlIn = nullptr;
    QWidget* m_pnlOut = nullptr;
    QPushButton* m_tabs[2] = {nullptr, nullptr};
    int m_tab = 0;
    int m_contrastMode = 0;
    bool m_closingByProgram = false;
    bool m_built = false;
    QRect m_place; // where placeWindow put the window, frame included
    bool m_shownOnce = false;
    int m_personCommands = 0;  // commands the person started here, running now
    QObject* m_freeWatch = nullptr;
    bool m_drainDue = false;
};

} // namespace varno::desktop
