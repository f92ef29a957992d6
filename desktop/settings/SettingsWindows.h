#pragma once
// The four settings windows, right to left with their Hebrew captions: each
// shows its form (SettingsForms.h) and forwards the person's actions to it.
// Every control is named after its control name; its accessible name is its
// caption or label (the control name where it has none), and each label is
// the buddy of its field.

#include "desktop/settings/SettingsForms.h"

#include <QDialog>

#include <array>
#include <map>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QWidget;

namespace varno::desktop {

class Desktop;

// "הגדרות": the basic settings.
class HagdarotWindow : public QDialog {
    Q_OBJECT
public:
    explicit HagdarotWindow(Desktop& desktop, QWidget* parent = nullptr);
    BasicForm& form() { return m_form; }

    void CMD_ISHUR_Click();
    void CMD_ZMANI_Click();
    void CMD_MITKADEM_Click();

private:
    void collect();
    void CMB_SUG_Click();

    Desktop& m_desktop;
    BasicForm m_form;
    std::map<std::string, QLineEdit*> m_texts;
    std::map<std::string, QComboBox*> m_lists;
    std::map<std::string, QCheckBox*> m_checks;
    QWidget* m_attendance = nullptr;
};

// The advanced sending settings and the send filter.
class MitkademWindow : public QDialog {
    Q_OBJECT
public:
    explicit MitkademWindow(Desktop& desktop, QWidget* parent = nullptr);
    AdvancedForm& form() { return m_form; }

    void CMD_ISHUR_Click();
    void OPT_HOURS_Click();
    void OPT_INTERVAL_Click();

private:
    void fillHours();

    Desktop& m_desktop;
    AdvancedForm m_form;
    QComboBox* m_method = nullptr;
    QLineEdit* m_minutes = nullptr;
    QLineEdit *m_tovarno = nullptr, *m_tovarno2 = nullptr, *m_tovarno3 = nullptr, *m_moveFrom = nullptr;
    QCheckBox *m_stable = nullptr, *m_tables = nullptr;
    QRadioButton *m_interval = nullptr, *m_hoursOption = nullptr;
    QWidget* m_intervalPanel = nullptr;
    QGroupBox* m_hoursPanel = nullptr;
    QGroupBox* m_plantsPanel = nullptr;
    QTableWidget *m_hours = nullptr, *m_plants = nullptr, *m_filter = nullptr;
};

// "PROXY הגדרות": the proxy and FTP log-in names.
class ProxyWindow : public QDialog {
    Q_OBJECT
public:
    explicit ProxyWindow(Desktop& desktop, QWidget* parent = nullptr);
    void CMD_ISHUR_Click();

private:
    Desktop& m_desktop;
    ProxyForm m_form;
    std::array<QLineEdit*, 6> m_boxes{};
};

// "הגדרת פרטי דואר אלקטרוני": the mail-notice settings.
class EmailWindow : public QDialog {
    Q_OBJECT
public:
    explicit EmailWindow(Desktop& desktop, QWidget* parent = nullptr);
    // Loads EMAILFTP.DAT into the fields.
    void Izuv();
    void CMD_ISHUR_Click();

private:
    void showForm(const MailForm& form);

    Desktop& m_desktop;
    MailForm m_form;
    QLineEdit *m_server = nullptr, *m_recipient = nullptr, *m_recipient2 = nullptr, *m_sender = nullptr,
              *m_subject = nullptr, *m_helpDesk = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QRadioButton *m_doc = nullptr, *m_xls = nullptr;
};

// MNU_HAGDAROT: the basic settings window, modal, then the clock items follow FILES.
void MNU_HAGDAROT_Click(Desktop& desktop);

}  // namespace varno::desktop
