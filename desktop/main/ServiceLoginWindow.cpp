/*
 * Shows a ServiceLogin as a dialog and hands what was typed back to it. The constructor copies the
 * boxes and locks once, so load() must have run before the window is made, and the login must
 * outlive the window, which keeps a reference to it. Each press of the confirm button copies the
 * boxes back and lets the login decide; the dialog closes as accepted only when it agrees.
 */
#include "desktop/main/ServiceLoginWindow.h"

#include "desktop/main/ServiceLogin.h"
#include "platform/Cp1255.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace varno::desktop {

using platform::fromCp1255;
using platform::toCp1255;

ServiceLoginWindow::ServiceLoginWindow(ServiceLogin& login, QWidget* parent) : QDialog(parent), m_login(login) {
    setObjectName(QStringLiteral("Form1"));
    setLayoutDirection(Qt::RightToLeft);
    const QString caption = QString::fromUtf8("העברת קבצים אל ומורנו");
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(caption);
    QFont font = heading->font();
    font.setPointSizeF(14.25);
    heading->setFont(font);
    layout->addWidget(heading);
    auto* form = new QFormLayout;
    m_plant = new QLineEdit(fromCp1255(login.plantBox));
    m_plant->setObjectName(QStringLiteral("TXT_MIFAL"));
    // A locked box can still be read and copied but not typed in.
    m_plant->setReadOnly(login.plantLocked);
    m_user = new QLineEdit(fromCp1255(login.userBox));
    m_user->setObjectName(QStringLiteral("TXT_USER"));
    m_user->setReadOnly(login.userLocked);
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("TXT_SISMA"));
    m_password->setEchoMode(QLineEdit::Password);
    m_newPassword = new QLineEdit;
    m_newPassword->setObjectName(QStringLiteral("TXT_NEW_SISMA"));
    m_newPassword->setEchoMode(QLineEdit::Password);
    m_newLabel = new QLabel(QString::fromUtf8("סיסמה חדשה:"));
    m_newLabel->setObjectName(QStringLiteral("LBL_NEW_SISMA"));
    m_newLabel->setBuddy(m_newPassword);
    form->addRow(QString::fromUtf8("מספר מפעל:"), m_plant);
    form->addRow(QString::fromUtf8("זיהוי משתמש:"), m_user);
    form->addRow(QString::fromUtf8("סיסמה:"), m_password);
    form->addRow(m_newLabel, m_newPassword);
    // Hidden explicitly, so showing the dialog does not bring them up. While hidden the box stays
    // empty, and an empty new password leaves the stored one as it is.
    m_newLabel->setVisible(false);
    m_newPassword->setVisible(false);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QString::fromUtf8("אישור"));
    ok->setObjectName(QStringLiteral("cmd_ishur"));
    auto* newPassword = new QPushButton(QString::fromUtf8("סיסמה חדשה"));
    newPassword->setObjectName(QStringLiteral("cmd_new_sisma"));
    auto* cancel = new QPushButton(QString::fromUtf8("ביטול"));
    cancel->setObjectName(QStringLiteral("cmdEsc"));
    buttons->addWidget(ok);
    buttons->addWidget(newPassword);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &ServiceLoginWindow::confirm);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(newPassword, &QPushButton::clicked, this, [this] {
        // Told to the login as well, since from now on it refuses an empty new password box.
        m_login.showNewPasswordBox();
        m_newLabel->setVisible(true);
        m_newPassword->setVisible(true);
    });
}

void ServiceLoginWindow::confirm() {
    m_login.plantBox = toCp1255(m_plant->text());
    m_login.userBox = toCp1255(m_user->text());
    m_login.passwordBox = toCp1255(m_password->text());
    m_login.newPasswordBox = toCp1255(m_newPassword->text());
    if (m_login.confirm()) {
        accept();
        return;
    }
    // The login may have upper-cased the user id before it refused, so the box shows the id as it
    // now stands. The password is selected so that typing replaces it.
    m_user->setText(fromCp1255(m_login.userBox));
    m_password->selectAll();
    m_password->setFocus();
}

} // namespace varno::desktop
