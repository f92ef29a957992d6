#pragma once
// The three windows of the feedback viewers, thin over their logic: the
// intake report viewer PReadShg, the event field viewer Tovarno and the SAS70
// feedback viewer. Right to left, Hebrew captions, every control named for
// the accessibility interface.

#include "desktop/feedback/EventFieldViewer.h"
#include "desktop/feedback/IntakeReportViewer.h"
#include "desktop/feedback/Sas70Viewer.h"

#include <QDialog>
#include <QTimer>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QTableWidget;

namespace varno::desktop {
class Desktop;
}

namespace varno::desktop::feedback {

class PReadShgWindow : public QDialog {
    Q_OBJECT
public:
    PReadShgWindow(Desktop& desktop, QWidget* parent = nullptr);

    IntakeReportViewer& model() { return m_model; }
    QTableWidget* grid() const { return m_grid; }

    void CMD_ISHUR_Click();

private:
    void showOptions();

    Desktop& m_desktop;
    IntakeReportViewer m_model;
    QTableWidget* m_grid;
    QLineEdit* m_original;
    QLineEdit* m_input;
    QCheckBox* m_allEvents;
    QRadioButton* m_hakol;
    QRadioButton* m_nikletu;
    QRadioButton* m_shguim;
};

class TovarnoWindow : public QDialog {
    Q_OBJECT
public:
    TovarnoWindow(const EventFieldViewer& viewer, QWidget* parent = nullptr);

    QTableWidget* grid() const { return m_grid; }
    QTimer Timer_Unload;

private:
    QTableWidget* m_grid;
};

// Runs the event field viewer as PReadShg's OK does: the load (field list and
// export) under the busy pointer, then the window, which closes itself after
// 500 ms. False when a definition file was missing.
bool showTovarno(Desktop& desktop, bool allEvents, ExportFilter filter, QWidget* parent);

class Sas70Window : public QDialog {
    Q_OBJECT
public:
    Sas70Window(const Sas70View& view, QWidget* parent = nullptr);

    QTableWidget* summary() const { return m_summary; }
    QTableWidget* records() const { return m_records; }

private:
    QTableWidget* m_summary;
    QTableWidget* m_records;
};

} // namespace varno::desktop::feedback
